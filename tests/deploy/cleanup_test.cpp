/*
 * Tests cleanup, which walks a target directory against a Manifest and, for each entry, keeps it,
 * steps into it, or removes it or moves it to a backup directory. It writes one quoted status line
 * per decision to a descriptor. Helpers build trees from short name lists, list them back sorted,
 * and render the expected lines, while runCleanup captures the output through a memfd. Tests that
 * need another working directory, root or capability set run in a forked child and send back the
 * Outcome as error, NUL, lines. Race tests halt the cleanup mid-walk, either by filling its output
 * pipe or by holding directory opens with fanotify, and change the tree while it waits.
 */
#include "deploy/cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "deploy/dir_tree.h"
#include "fixtures.h"
#include "sys/fd.h"

namespace strova {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

using testing::kExampleManifest;

// A text that does not parse records a test failure and yields an empty Manifest, so the test goes
// on instead of dereferencing a missing value.
Manifest manifestOf(std::string_view text) {
  auto m = Manifest::NewManifest(text);
  EXPECT_TRUE(m.has_value()) << m.error().message();
  return m ? *std::move(m) : Manifest{};
}

// These mirror the three cleanup arguments after target and manifest; remove-mode tests pass ""
// for move.
struct Options {
  bool quiet = false;
  bool dryRun = false;
  std::string move;
};

// What a cleanup printed, and its error message ("" on success).
struct Outcome {
  std::string error;
  std::string lines;
};

// Reads until read returns 0 or fails, so it serves both a memfd rewound to its start and a pipe
// whose writers have all closed.
std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  return out;
}

Outcome runCleanup(const std::string& target, const Manifest& manifest, const Options& o = {}) {
  // cleanup writes its lines into this memfd, which is rewound after the call and read back whole.
  const int out = ::memfd_create("lines", MFD_CLOEXEC);
  Status s = cleanup(target, manifest, o.quiet, o.dryRun, o.move, out);
  ::lseek(out, 0, SEEK_SET);
  Outcome result{s ? std::string() : s.error().message(), readAll(out)};
  ::close(out);
  return result;
}

// Builds entries below `root`: a name ending in "/" is a directory, any
// other a file holding its own name.
void makeTree(const std::string& root, const std::vector<std::string>& entries) {
  for (const std::string& e : entries) {
    const fs::path p = fs::path(root) / e;
    // A trailing "/" marks a directory. create_directories makes every missing parent, so
    // "logs/tmp/x.log" needs no separate "logs/" entry.
    if (e.ends_with('/')) {
      fs::create_directories(p);
    } else {
      fs::create_directories(p.parent_path());
      writeFile(p.string(), e);
    }
  }
}

// Every entry below `root`, sorted: directories with "/", links with "@".
std::vector<std::string> listTree(const std::string& root) {
  std::vector<std::string> out;
  // recursive_directory_iterator does not follow directory symlinks by default, so a link is
  // listed once, marked "@", and what it points to is not listed.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = e.path().lexically_relative(root).string();
    if (e.is_symlink()) {
      rel += "@";
    } else if (e.is_directory()) {
      rel += "/";
    }
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The status lines "C '<prefix><rel>'\n" for entries "C rel".
std::string linesOf(const std::string& prefix, const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& e : entries)
    out += e.substr(0, 1) + " '" + prefix + e.substr(2) + "'\n";
  return out;
}

mode_t permissions(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // lstat reads a link's own mode; the mask keeps the permission and special bits and drops the
  // file-type bits.
  return st.st_mode & 07777;
}

size_t openDescriptors() {
  // The iterator's own descriptor is open during every count, so two counts taken this way compare
  // equally.
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// Runs `body` in a forked child and returns what it returned; for cleanups
// that need another working directory, root or capability set.
std::string inChild(const std::function<std::string()>& body) {
  // The child writes the body's result to the pipe and leaves with _exit, which skips the exit
  // handlers and test teardown it inherited from fork. The parent reads until the write end
  // closes, then reaps the child.
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    const std::string result = body();
    (void)!::write(p[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(p[1]);
  std::string result = readAll(p[0]);
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that died by a signal or exited nonzero fails the test here; whatever partial result
  // it wrote reaches decode without a NUL.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return result;
}

std::string encode(const Outcome& o) {
  // Paths cannot hold NUL, so the first NUL separates the error from the lines even when printed
  // names contain newlines.
  return o.error + '\0' + o.lines;
}
Outcome decode(const std::string& s) {
  const size_t nul = s.find('\0');
  // A body that gave up early returns a bare message such as "chdir failed", which becomes the
  // error.
  if (nul == std::string::npos) return {"child failed: " + s, ""};
  return {s.substr(0, nul), s.substr(nul + 1)};
}

// A small tmpfs mounted for one test and detached at its end.
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string& path) : path_(path) {
    fs::create_directories(path);
    // Mounting a 1 MiB tmpfs needs the right to mount. The errno text is kept so that
    // REQUIRE_MOUNT can skip with a reason instead of failing.
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") == 0;
    error_ = mounted_ ? "" : std::strerror(errno);
  }
  ~TmpfsMount() {
    // MNT_DETACH unmounts lazily, so it succeeds even while something under the mount is still
    // open.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

// GTEST_SKIP returns from the current function, so this macro only works directly in a test body.
#define REQUIRE_MOUNT(m) \
  if (!(m).mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << (m).error()

const std::vector<std::string> kExampleTree = {
    "README.md", "config/default.yml", "config/local.yml", "logs/app.log", "logs/tmp/x.log",
    "upload",    "uploads/a.png"};

// The lines, in print order, for kExampleManifest applied to kExampleTree.
const std::vector<std::string> kExampleLines = {
    "D README.md",        "S config", "D config/default.yml",
    "M config/local.yml", "S logs",   "M logs/app.log",
    "D logs/tmp",         "S upload", "R uploads"};

// What a real run leaves in the target. kExampleAll is the untouched tree a dry run leaves, and
// kExampleMoved is what a move puts in the backup: the entries with D lines, under recreated
// parents.
const std::vector<std::string> kExampleKept = {
    "config/", "config/local.yml", "logs/", "logs/app.log", "upload", "uploads/", "uploads/a.png"};

const std::vector<std::string> kExampleAll = {
    "README.md", "config/",      "config/default.yml", "config/local.yml",
    "logs/",     "logs/app.log", "logs/tmp/",          "logs/tmp/x.log",
    "upload",    "uploads/",     "uploads/a.png"};

const std::vector<std::string> kExampleMoved = {"README.md", "config/",   "config/default.yml",
                                                "logs/",     "logs/tmp/", "logs/tmp/x.log"};

struct ExampleCase {
  const char* name;
  bool quiet;
  bool dryRun;
  bool move;
  std::vector<std::string> target;
  std::vector<std::string> backup;
};

class WorkedExample : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(WorkedExample, LinesAndTree) {
  const ExampleCase& c = GetParam();
  TempDir tmp;
  const std::string target = tmp / "app";
  const std::string backup = tmp / "backup";
  makeTree(target, kExampleTree);
  fs::create_directory(backup);

  // Dry runs leave the backup empty even when a move directory is given.
  Outcome o = runCleanup(target, manifestOf(kExampleManifest),
                         {.quiet = c.quiet, .dryRun = c.dryRun, .move = c.move ? backup : ""});

  EXPECT_EQ(o.error, "");
  // Quiet suppresses every line. Otherwise each line carries the target path and "/" before the
  // relative name.
  EXPECT_EQ(o.lines, c.quiet ? "" : linesOf(target + "/", kExampleLines));
  EXPECT_EQ(listTree(target), c.target);
  EXPECT_EQ(listTree(backup), c.backup);
  if (!c.backup.empty()) {
    // Parents that the move recreates in the backup get mode 0700, and the moved file keeps its
    // content.
    EXPECT_EQ(permissions(backup + "/config"), 0700);
    EXPECT_EQ(permissions(backup + "/logs"), 0700);
    EXPECT_EQ(readFile(backup + "/logs/tmp/x.log"), "logs/tmp/x.log");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WorkedExample,
    ::testing::Values(ExampleCase{"remove", false, false, false, kExampleKept, {}},
                      ExampleCase{"quiet", true, false, false, kExampleKept, {}},
                      ExampleCase{"move", false, false, true, kExampleKept, kExampleMoved},
                      ExampleCase{"dryRun", false, true, false, kExampleAll, {}},
                      ExampleCase{"dryRunMove", false, true, true, kExampleAll, {}}),
    [](const auto& param) { return std::string(param.param.name); });

// Names in byte order, a directory's subtree before its next sibling, and
// paths printed unchanged.
TEST(Cleanup, WalksInByteOrderDepthFirst) {
  TempDir tmp;
  const std::string target = tmp / "t";
  // Byte order puts "README.md" and "Zeta" before "_x" and lowercase names. Depth first prints
  // "logs/a" before "logs.old", although '/' sorts after '.' in a full path. The name with a quote
  // and a newline is printed raw inside the quotes.
  const std::vector<std::string> names = {"z",  "\xc3\xa9", "logs.old",  "logs/a",   "config",
                                          "_x", "Zeta",     "README.md", "it's\nodd"};
  makeTree(target, names);
  const std::vector<std::string> before = listTree(target);

  // A dry run, so every line appears while the tree stays as it was.
  Outcome o =
      runCleanup(target, manifestOf("logs/keep"), {.quiet = false, .dryRun = true, .move = ""});

  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.lines,
            linesOf(target + "/", {"D README.md", "D Zeta", "D _x", "D config", "D it's\nodd",
                                   "S logs", "D logs/a", "D logs.old", "D z", "D \xc3\xa9"}));
  EXPECT_EQ(listTree(target), before);
}

// A link is never a directory here: asked about without "/", never entered,
// and removed or moved itself.
TEST(Cleanup, JudgesSymbolicLinksAsEntries) {
  for (bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "remove");
    TempDir tmp;
    const std::string target = tmp / "t";
    const std::string outside = tmp / "outside";
    const std::string backup = tmp / "backup";
    makeTree(outside, {"dir/file"});
    fs::create_directory(target);
    fs::create_directory(backup);
    fs::create_directory_symlink(outside + "/dir", target + "/dirlink");
    fs::create_directory_symlink(outside + "/dir", target + "/kept");
    fs::create_directory_symlink(outside + "/dir", target + "/mlink");
    fs::create_directory_symlink(outside + "/dir", target + "/zlink");
    fs::create_symlink("/nonexistent", target + "/dangling");
    ASSERT_EQ(::mkfifo((target + "/fifo").c_str(), 0600), 0);

    // A rule reaching below a link, or naming it with "/", keeps the link without entering it
    // (printed S); the bare name "mlink" matches the link as an entry.
    Outcome o = runCleanup(target, manifestOf("dirlink/file\nkept/\nmlink\n"),
                           {.quiet = false, .dryRun = false, .move = move ? backup : ""});

    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.lines, linesOf(target + "/", {"D dangling", "S dirlink", "D fifo", "S kept",
                                              "M mlink", "D zlink"}));
    EXPECT_EQ(listTree(target), (std::vector<std::string>{"dirlink@", "kept@", "mlink@"}));
    EXPECT_EQ(listTree(outside), (std::vector<std::string>{"dir/", "dir/file"}));
    // With move, the dangling link, the fifo and zlink arrive in the backup as themselves, the
    // links still links.
    EXPECT_EQ(listTree(backup), (move ? std::vector<std::string>{"dangling@", "fifo", "zlink@"}
                                      : std::vector<std::string>{}));
  }
}

TEST(Cleanup, LeavesATargetThatIsNoDirectoryAlone) {
  TempDir tmp;
  makeTree(tmp.path(), {"real/file"});
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  // A symlink to a directory and a missing path both give no error and no line, and the directory
  // behind the link keeps its file.
  for (const std::string& target : {tmp / "link", tmp / "missing"}) {
    Outcome o = runCleanup(target, manifestOf(""));
    EXPECT_EQ(o.error, "") << target;
    EXPECT_EQ(o.lines, "") << target;
  }
  EXPECT_EQ(listTree(tmp / "real"), std::vector<std::string>{"file"});
}

TEST(Cleanup, TargetDotPrintsNamesAlone) {
  TempDir tmp;
  makeTree(tmp.path(), {"README.md", "a/b", "a/c", "logs/x"});
  Outcome o = decode(inChild([&] {
    // chdir runs in the child so the test process keeps its working directory.
    if (::chdir(tmp.path().c_str()) != 0) return std::string("chdir failed");
    return encode(runCleanup(".", manifestOf("a/b\nlogs/\n")));
  }));
  EXPECT_EQ(o.error, "");
  // With target "." the names are printed bare, without a "./" prefix.
  EXPECT_EQ(o.lines, linesOf("", {"D README.md", "S a", "M a/b", "D a/c", "R logs"}));
  EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{"a/", "a/b", "logs/", "logs/x"}));
}

TEST(Cleanup, TargetRootPrintsOneSlash) {
  TempDir tmp;
  makeTree(tmp.path(), {"bak/", "etc/keep", "etc/x"});
  Outcome o = decode(inChild([&] {
    // chroot needs root, and makes the temporary directory "/". The backup "/bak" lies inside the
    // target, but the "bak" rule keeps it.
    if (::chroot(tmp.path().c_str()) != 0 || ::chdir("/") != 0) return std::string("chroot");
    return encode(runCleanup("/", manifestOf("bak\netc/keep\n"),
                             {.quiet = false, .dryRun = false, .move = "/bak"}));
  }));
  EXPECT_EQ(o.error, "");
  // With target "/" the prefix is a single slash, not "//".
  EXPECT_EQ(o.lines, linesOf("/", {"R bak", "S etc", "M etc/keep", "D etc/x"}));
  EXPECT_EQ(listTree(tmp.path()),
            (std::vector<std::string>{"bak/", "bak/etc/", "bak/etc/x", "etc/", "etc/keep"}));
}

struct BackupCase {
  const char* name;
  std::vector<std::string> target;
  std::vector<std::string> backup;  // "@name" makes a link to an outside directory
  std::string move;                 // "" for the backup directory; <T> and <B> expand
  bool dryRun;
  std::string error;
  std::vector<std::string> lines;
};

std::string expand(std::string s, const std::string& target, const std::string& backup) {
  // Each placeholder is three characters long, which the fixed length in replace relies on.
  for (auto [from, to] : {std::pair{"<T>", target}, std::pair{"<B>", backup}}) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at))
      s.replace(at, 3, to);
  }
  return s;
}

class BackupFailure : public ::testing::TestWithParam<BackupCase> {};

TEST_P(BackupFailure, EndsTheCleanup) {
  const BackupCase& c = GetParam();
  TempDir tmp;
  const std::string target = tmp / "t";
  const std::string backup = tmp / "b";
  makeTree(target, c.target);
  fs::create_directory(backup);
  fs::create_directory(tmp / "outside");
  for (const std::string& e : c.backup) {
    if (e.starts_with('@')) {
      fs::create_directory_symlink(tmp / "outside", backup + "/" + e.substr(1));
    } else {
      makeTree(backup, {e});
    }
  }
  // A snapshot of the whole temporary tree. It is compared only when no line is expected, that is,
  // when the failure came before any action.
  const std::vector<std::string> before = listTree(tmp.path());
  // An empty move means the plain backup directory; otherwise the placeholders expand to absolute
  // paths.
  const std::string move = c.move.empty() ? backup : expand(c.move, target, backup);

  Outcome o = runCleanup(target, manifestOf("config/keep\n"),
                         {.quiet = false, .dryRun = c.dryRun, .move = move});

  EXPECT_EQ(o.error, expand(c.error, target, backup));
  EXPECT_EQ(o.lines, linesOf(target + "/", c.lines));
  // No case may create anything through the link to the outside directory.
  EXPECT_TRUE(fs::is_empty(tmp / "outside"));
  if (c.lines.empty()) {
    EXPECT_EQ(listTree(tmp.path()), before);
  }
}

// The move destination is checked before anything happens, in dry runs too. rename will not
// replace an existing directory, even an empty one, nor put a file onto a directory, and that
// error ends the cleanup right after the entry's D line. A file or a link where a parent must be
// made fails the mkdir. Moving a directory into itself gives EINVAL. "<B>/./" still shows up as
// <B>/d in the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackupFailure,
    ::testing::Values(
        BackupCase{"missing",
                   {"a"},
                   {},
                   "<B>/none",
                   false,
                   "stat <B>/none: no such file or directory",
                   {}},
        BackupCase{"missingDryRun",
                   {"a"},
                   {},
                   "<B>/none",
                   true,
                   "stat <B>/none: no such file or directory",
                   {}},
        BackupCase{"notADirectory",
                   {"a"},
                   {"file"},
                   "<B>/file",
                   false,
                   "move target <B>/file is not a directory",
                   {}},
        BackupCase{"notADirectoryDryRun",
                   {"a"},
                   {"file"},
                   "<B>/file",
                   true,
                   "move target <B>/file is not a directory",
                   {}},
        BackupCase{"emptyDirectoryAtDestination",
                   {"d/f"},
                   {"d/"},
                   "<B>/./",
                   false,
                   "could not move to backup directory: rename <T>/d <B>/d: file exists",
                   {"D d"}},
        BackupCase{"fileOnDirectory",
                   {"d"},
                   {"d/"},
                   "",
                   false,
                   "could not move to backup directory: rename <T>/d <B>/d: file exists",
                   {"D d"}},
        BackupCase{"fileInTheWayOfParent",
                   {"config/default.yml"},
                   {"config"},
                   "",
                   false,
                   "could not create move base: mkdir <B>/config: not a directory",
                   {"S config", "D config/default.yml"}},
        BackupCase{"linkInTheWayOfParent",
                   {"config/default.yml"},
                   {"@config"},
                   "",
                   false,
                   "could not create move base: mkdir <B>/config: not a directory",
                   {"S config", "D config/default.yml"}},
        BackupCase{"insideTheTarget",
                   {"a", "bak/", "c"},
                   {},
                   "<T>/bak",
                   false,
                   "could not move to backup directory: rename <T>/bak <T>/bak/bak: "
                   "invalid argument",
                   {"D a", "D bak"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Cleanup, MovedFileReplacesAnEarlierOne) {
  TempDir tmp;
  makeTree(tmp / "t", {"f"});
  makeTree(tmp / "b", {"f"});
  writeFile(tmp / "b/f", "earlier");
  Outcome o =
      runCleanup(tmp / "t", manifestOf(""), {.quiet = false, .dryRun = false, .move = tmp / "b"});
  // Renaming over an existing file in the backup replaces it, so the backup now holds the target's
  // content "f".
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(readFile(tmp / "b/f"), "f");
  EXPECT_TRUE(fs::is_empty(tmp / "t"));
}

TEST(Cleanup, MovesNeverCrossFileSystems) {
  TempDir tmp;
  makeTree(tmp / "t", {"f"});
  TmpfsMount mount(tmp / "b");
  REQUIRE_MOUNT(mount);
  Outcome o =
      runCleanup(tmp / "t", manifestOf(""), {.quiet = false, .dryRun = false, .move = tmp / "b"});
  // rename cannot cross file systems. The cleanup reports EXDEV, leaves the file in the target and
  // copies nothing.
  EXPECT_EQ(o.error, "could not move to backup directory: rename " + tmp / "t/f" + " " +
                         tmp / "b/f" + ": invalid cross-device link");
  EXPECT_EQ(listTree(tmp / "t"), std::vector<std::string>{"f"});
  EXPECT_TRUE(fs::is_empty(tmp / "b"));
}

// A failure inside a removed directory does not stop the rest of it; the
// entry's failure is the last one below it, or else its own.
TEST(Cleanup, RemovalReportsWhatKeptTheEntry) {
  TempDir tmp;
  makeTree(tmp.path(), {"below/d/a", "below/d/z", "own/m/"});
  TmpfsMount inner(tmp / "below/d/mnt");
  REQUIRE_MOUNT(inner);
  writeFile(tmp / "below/d/mnt/inner", "x");
  TmpfsMount own(tmp / "own/m");
  REQUIRE_MOUNT(own);

  // The tmpfs at below/d/mnt makes its rmdir fail with EBUSY, yet a and z are still removed. The
  // message names the top entry d and the failure from deep below it.
  Outcome o = runCleanup(tmp / "below", manifestOf(""));
  EXPECT_EQ(o.error, "failed to remove " + tmp / "below/d" + ": rmdir " + tmp / "below/d/mnt" +
                         ": device or resource busy");
  EXPECT_EQ(o.lines, linesOf(tmp / "below/", {"D d"}));
  EXPECT_EQ(listTree(tmp / "below"), (std::vector<std::string>{"d/", "d/mnt/"}));

  // Here the mount point itself is the entry, so its own rmdir is the failure reported.
  o = runCleanup(tmp / "own", manifestOf(""));
  EXPECT_EQ(o.error, "failed to remove " + tmp / "own/m" + ": rmdir " + tmp / "own/m" +
                         ": device or resource busy");
}

// A directory of many files has them unlinked on two threads; what it
// reports is still the last failure in the order the directory lists them.
TEST(Cleanup, LargeDirectoryReportsItsLastFailureInListingOrder) {
  TempDir tmp;
  std::vector<std::string> tree;
  for (int i = 0; i < 40; ++i)
    tree.push_back("d/f" + std::to_string(i));
  tree.push_back("d/sub/x");
  makeTree(tmp / "t", tree);
  writeFile(tmp / "source", "mounted");
  std::vector<std::string> busy;
  // A file bind-mounted over f5 and f30 makes their unlink fail with EBUSY. If either mount fails,
  // the mounts already made are detached before the skip.
  for (const char* name : {"f5", "f30"}) {
    const std::string at = tmp / "t/d/" + name;
    if (::mount((tmp / "source").c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      for (const std::string& b : busy)
        ::umount2(b.c_str(), MNT_DETACH);
      GTEST_SKIP() << "cannot bind-mount a file: " << std::strerror(errno);
    }
    busy.push_back(at);
  }
  std::string last;
  {
    // The expected failure is whichever of f5 and f30 the directory listing, read through
    // DirListing, gives later; listing order is not name order, so it cannot be fixed in advance.
    UniqueFd dir(::open((tmp / "t/d").c_str(), kDirOpenFlags));
    DirListing listing;
    ASSERT_EQ(listing.read(dir.get()), 0);
    for (size_t i = 0; i < listing.size(); ++i) {
      const std::string name = listing.name(i);
      if (name == "f5" || name == "f30") last = name;
    }
  }

  Outcome o = runCleanup(tmp / "t", manifestOf(""));
  // Unmounting before the expectations means a failed check leaves no mounts behind.
  for (const std::string& b : busy)
    ::umount2(b.c_str(), MNT_DETACH);
  EXPECT_EQ(o.error, "failed to remove " + tmp / "t/d" + ": unlink " + tmp / "t/d/" + last +
                         ": device or resource busy");
  // Only the two mount points survive; the other files and sub are gone.
  EXPECT_EQ(listTree(tmp / "t"), (std::vector<std::string>{"d/", "d/f30", "d/f5"}));
}

// Drops the capabilities that let root ignore permission bits, so that
// permission bits can refuse a listing.
bool dropPermissionOverride() {
  // With version 3, capget fills two data words; capability n sits in word n/32 at bit n%32. Only
  // the effective set is cleared, in the child, so the parent keeps its rights.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
    data[cap / 32].effective &= ~(1u << (cap % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

TEST(Cleanup, EndsWhereAStatusOrListingFails) {
  struct {
    std::vector<std::string> tree;
    const char* closed;  // made unsearchable (0600) or unreadable (0)
    mode_t mode;
    const char* rules;
    std::vector<std::string> lines;
    std::string error;
    std::vector<std::string> left;
  } cases[] = {
      // Listed before its decision: a kept directory fails all the same.
      {{"a", "locked/x", "z"},
       "locked",
       0,
       "locked",
       {"D a"},
       "open <T>/locked: permission denied",
       {"locked/", "locked/x", "z"}},
      {{"noexec/child"},
       "noexec",
       0600,
       "noexec/keep",
       {"S noexec"},
       "lstat <T>/noexec/child: permission denied",
       {"noexec/", "noexec/child"}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const std::string target = tmp / "t";
    makeTree(target, c.tree);
    ::chmod((target + "/" + c.closed).c_str(), c.mode);
    // The drop happens in a child so the test process keeps its capabilities for the cases after
    // this one.
    Outcome o = decode(inChild([&] {
      if (!dropPermissionOverride()) return std::string("capset failed");
      return encode(runCleanup(target, manifestOf(c.rules)));
    }));
    EXPECT_EQ(o.error, expand(c.error, target, ""));
    EXPECT_EQ(o.lines, linesOf(target + "/", c.lines));
    ::chmod((target + "/" + c.closed).c_str(), 0700);
    // The closed entry got 0700 back just before this check, so that listTree and TempDir's
    // removal can enter it.
    EXPECT_EQ(listTree(target), c.left);
  }
}

// Trees deeper than the descriptors the walk keeps open.
TEST(Cleanup, WalksAndRemovesDeepTrees) {
  constexpr int kDepth = 150;
  std::string chain;
  for (int i = 0; i < kDepth; ++i)
    chain += "d/";
  for (bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "remove");
    TempDir tmp;
    const std::string target = tmp / "t";
    const std::string backup = tmp / "b";
    fs::create_directory(backup);
    std::string below;
    for (int i = 0; i < kDepth; ++i) {
      // Each level of the chain gets a file f, and "gone" gets the same chain with the same files
      // but no rule keeping any of it.
      makeTree(target, {below + "f", "gone/" + below + "f"});
      below += "d/";
    }
    makeTree(target, {chain + "keep"});
    // The S chain down to keep, each level's f on the way back up, then the
    // deep directory "gone" in one line.
    std::vector<std::string> lines;
    // chain.substr(0, 2*i-1) is the i-th directory without its trailing slash: "d" for i=1, "d/d"
    // for i=2.
    for (int i = 1; i <= kDepth; ++i)
      lines.push_back("S " + chain.substr(0, 2 * i - 1));
    lines.push_back("M " + chain + "keep");
    // The walk returns upward, so the deepest f is printed first and i=0, the top-level "f", last.
    for (int i = kDepth - 1; i >= 0; --i)
      lines.push_back("D " + chain.substr(0, 2 * i) + "f");
    lines.push_back("D gone");
    const size_t descriptors = openDescriptors();

    Outcome o = runCleanup(target, manifestOf(chain + "keep"),
                           {.quiet = false, .dryRun = false, .move = move ? backup : ""});

    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.lines, linesOf(target + "/", lines));
    // Every descriptor the walk opened is closed again.
    EXPECT_EQ(openDescriptors(), descriptors);
    std::vector<std::string> left = listTree(target);
    // The 150 chain directories plus keep.
    EXPECT_EQ(left.size(), static_cast<size_t>(kDepth + 1));
    EXPECT_EQ(left.back(), chain + "keep");
    if (move) {
      const std::string deepest = chain.substr(0, 2 * (kDepth - 1)) + "f";
      EXPECT_EQ(readFile(backup + "/" + deepest), deepest);
      EXPECT_EQ(readFile(backup + "/gone/" + deepest), "gone/" + deepest);
      // 150 files f and the 149 directories above the deepest, and gone
      // with its 150 directories and 150 files.
      EXPECT_EQ(listTree(backup).size(), static_cast<size_t>(4 * kDepth - 1));
    }
  }
}

// Runs a cleanup on another thread with a full pipe as its output, so that
// it stops at its first status line; `meanwhile` changes the tree there.
Outcome runInterrupted(const std::string& target, const Manifest& manifest, const std::string& move,
                       const std::function<void()>& meanwhile) {
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  ::fcntl(p[1], F_SETPIPE_SZ, 4096);
  ::fcntl(p[1], F_SETFL, O_NONBLOCK);
  // The write end was shrunk to 4096 bytes and made nonblocking, so writing single bytes until
  // write fails fills it, and `filled` counts those bytes. It is then made blocking again, so the
  // cleanup's first status line waits.
  size_t filled = 0;
  while (::write(p[1], "#", 1) == 1)
    ++filled;
  ::fcntl(p[1], F_SETFL, 0);

  Outcome result;
  std::atomic<pid_t> tid{0};
  std::thread worker([&] {
    // The thread id lets the main thread read /proc/self/task/<tid>/syscall, whose first field is
    // the number of the syscall the thread is waiting in.
    tid = ::gettid();
    Status s = cleanup(target, manifest, false, false, move, p[1]);
    if (!s) result.error = s.error().message();
    ::close(p[1]);
  });
  // Wait until the worker sits in write(2) on the full pipe.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool blocked = false;
  while (!blocked && std::chrono::steady_clock::now() < deadline) {
    if (tid != 0) {
      std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
      long nr = -1;
      blocked = (f >> nr) && nr == SYS_write;
    }
    // Checks every millisecond, for at most 20 seconds.
    if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(blocked) << "the cleanup never waited on its output";
  meanwhile();
  // Draining the pipe lets the worker go on; the read ends once the worker closes its write end
  // after cleanup returns.
  std::string all = readAll(p[0]);
  worker.join();
  ::close(p[0]);
  // The first `filled` bytes are the filler written above, not cleanup output.
  result.lines = all.substr(std::min(filled, all.size()));
  return result;
}

// Whoever can write inside the target may swap a directory for a link
// while the cleanup runs; nothing outside the target may be touched.
TEST(Cleanup, SwappedDirectoryCannotSteerTheWalk) {
  for (bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "remove");
    TempDir tmp;
    const std::string target = tmp / "t";
    const std::string backup = tmp / "b";
    makeTree(target, {"sub/victim"});
    makeTree(tmp / "outside", {"victim"});
    fs::create_directory(backup);

    // The cleanup waits while writing "S sub". Meanwhile sub is renamed and a link to outside
    // takes its name, yet victim is still removed or moved from the directory already opened, now
    // sub.old.
    Outcome o = runInterrupted(target, manifestOf("sub/keep"), move ? backup : "", [&] {
      fs::rename(target + "/sub", target + "/sub.old");
      fs::create_directory_symlink(tmp / "outside", target + "/sub");
    });

    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.lines, linesOf(target + "/", {"S sub", "D sub/victim"}));
    EXPECT_EQ(listTree(tmp / "outside"), std::vector<std::string>{"victim"});
    EXPECT_EQ(listTree(target), (std::vector<std::string>{"sub.old/", "sub@"}));
    EXPECT_EQ(listTree(backup),
              (move ? std::vector<std::string>{"sub/", "sub/victim"} : std::vector<std::string>{}));
  }
}

TEST(Cleanup, PassesOverVanishedEntries) {
  TempDir tmp;
  const std::string target = tmp / "t";
  makeTree(target, {"sub/a", "sub/b"});
  // The entry "a" vanishes while the cleanup waits; it is passed over with neither a line nor an
  // error, and b is still removed.
  Outcome o =
      runInterrupted(target, manifestOf("sub/keep"), "", [&] { fs::remove(target + "/sub/a"); });
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.lines, linesOf(target + "/", {"S sub", "D sub/b"}));
  EXPECT_EQ(listTree(target), std::vector<std::string>{"sub/"});
}

// Holds every open of the directory `dir` until `meanwhile` has run once,
// so that a test can change the tree while the cleanup is inside it.
class OpenGate {
 public:
  OpenGate(const std::string& dir, std::function<void()> meanwhile)
      : meanwhile_(std::move(meanwhile)) {
    // FAN_CLASS_CONTENT allows permission events, and FAN_OPEN_PERM with FAN_ONDIR makes each open
    // of the marked directory wait for an answer. Setting this up needs privilege, so a failure is
    // recorded for a skip.
    fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (fd_ < 0 ||
        ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, dir.c_str()) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    // The answering thread starts only once the mark is in place.
    thread_ = std::thread([this] { answer(); });
  }
  ~OpenGate() {
    // answer polls with a 10 ms timeout, so it sees stop_ within that time and the join returns.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  OpenGate(const OpenGate&) = delete;
  OpenGate& operator=(const OpenGate&) = delete;

  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] bool opened() const { return opened_; }

 private:
  void answer() {
    alignas(fanotify_event_metadata) char buf[4096];
    pollfd p{fd_, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      auto* e = reinterpret_cast<fanotify_event_metadata*>(buf);
      for (ssize_t left = n; FAN_EVENT_OK(e, left); e = FAN_EVENT_NEXT(e, left)) {
        // meanwhile runs once, while the first opener is still held; every event is then allowed
        // and its descriptor closed.
        if (!opened_) meanwhile_();
        opened_ = true;
        fanotify_response r{e->fd, FAN_ALLOW};
        (void)!::write(fd_, &r, sizeof r);
        ::close(e->fd);
      }
    }
  }

  std::function<void()> meanwhile_;
  int fd_ = -1;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> opened_{false};
  std::thread thread_;
};

// The same inside a directory that is being removed: its content goes
// through the descriptor that was opened, never through the path again.
TEST(Cleanup, SwappedDirectoryCannotSteerTheRemoval) {
  TempDir tmp;
  const std::string target = tmp / "t";
  makeTree(target, {"d/sub/x"});
  makeTree(tmp / "outside", {"x"});
  Outcome o;
  {
    OpenGate gate(target + "/d/sub", [&] {
      fs::rename(target + "/d/sub", target + "/d/sub.old");
      fs::create_directory_symlink(tmp / "outside", target + "/d/sub");
    });
    if (!gate.error().empty()) GTEST_SKIP() << "fanotify: " << gate.error();
    o = runCleanup(target, manifestOf(""));
    EXPECT_TRUE(gate.opened());
  }
  // The content of sub was removed through the descriptor already open, leaving sub.old empty. The
  // final rmdir of d/sub meets the link and fails with ENOTDIR.
  EXPECT_EQ(o.error,
            "failed to remove " + target + "/d: rmdir " + target + "/d/sub: not a directory");
  EXPECT_EQ(listTree(tmp / "outside"), std::vector<std::string>{"x"});
  EXPECT_EQ(listTree(target), (std::vector<std::string>{"d/", "d/sub.old/", "d/sub@"}));
}

// Deep below a directory whose descriptor was given up, its child is moved
// out of the target; going back up must not act in the child's new parent.
TEST(Cleanup, StopsWhereADeepWalkWasMovedAway) {
  TempDir tmp;
  const std::string target = tmp / "t";
  std::string chain = "d";
  for (int i = 1; i < 100; ++i)
    chain += "/d";
  makeTree(target, {chain + "/"});
  makeTree(tmp / "outside", {"sub/"});
  Outcome o;
  {
    // The gate is on the deepest of 100 nested directories. Opening it moves d/d out of the
    // target, and going back up must notice that d/d has left instead of acting in outside/sub.
    OpenGate gate(target + "/" + chain,
                  [&] { fs::rename(target + "/d/d", tmp / "outside/sub/d"); });
    if (!gate.error().empty()) GTEST_SKIP() << "fanotify: " << gate.error();
    o = runCleanup(target, manifestOf(""));
    EXPECT_TRUE(gate.opened());
  }
  EXPECT_EQ(o.error, "failed to remove " + target + "/d: directory " + target +
                         "/d/d was moved during the walk");
  // The moved chain is left whole where it landed, and only d stays in the target.
  EXPECT_TRUE(fs::is_directory(tmp / "outside/sub/d"));
  EXPECT_EQ(listTree(target), std::vector<std::string>{"d/"});
}

}  // namespace
}  // namespace strova
