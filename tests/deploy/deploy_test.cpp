#include "deploy/deploy.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.h"
#include "manifest/manifest.h"
#include "sys/fd.h"

namespace strova {
namespace {

namespace fs = std::filesystem;
using testing::describePath;
using testing::tarDir;
using testing::TarEntry;
using testing::tarFile;
using testing::tarSpecial;
using testing::TempDir;
using testing::treeSnapshot;

// Pairs the Status that deployArchive returned with every byte it wrote to file descriptor 1
// during the call.
struct Outcome {
  Status status;
  std::string out;

  // Gives "" on success, so a table can expect success simply by leaving its error text empty.
  [[nodiscard]] std::string error() const { return status ? "" : status.error().message(); }
};

// Runs deployArchive with standard output captured.
Outcome deployCapturing(const DeployRequest& request) {
  // memfd_create gives an anonymous in-memory file to receive output, and the dup of fd 1 keeps
  // the real standard output so it can be put back afterwards.
  UniqueFd capture(::memfd_create("stdout", MFD_CLOEXEC));
  UniqueFd saved(::dup(1));
  // Short-circuiting means dup2 only runs once both descriptors exist; any failure throws before
  // deployArchive runs rather than silently losing its output.
  if (!capture || !saved || ::dup2(capture.get(), 1) < 0) throw std::runtime_error("capture");
  Outcome outcome{deployArchive(request), {}};
  ::dup2(saved.get(), 1);
  char buf[4096];
  off_t at = 0;
  // pread reads from an explicit offset starting at 0, because fd 1 shares the memfd's file
  // offset, which the deploy's writes have left at the end. The loop stops when pread returns 0 or
  // an error.
  for (ssize_t n; (n = ::pread(capture.get(), buf, sizeof buf, at)) > 0; at += n) {
    outcome.out.append(buf, static_cast<size_t>(n));
  }
  return outcome;
}

// Only the lines of the extraction (C and I), in order.
std::string extractionLines(const std::string& out) {
  std::istringstream in(out);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("C ") || line.starts_with("I ")) kept += line + "\n";
  }
  return kept;
}

// Content that deflate cannot shrink, so that a cut in the compressed
// archive falls inside it.
std::string noise(size_t size) {
  std::string out(size, '\0');
  // A xorshift generator with a fixed nonzero seed, so the noise is the same on every run and
  // stays nonzero forever.
  uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Only the low byte of each state is kept.
    c = static_cast<char>(x);
  }
  return out;
}

class Deploy : public ::testing::Test {
 protected:
  // Every test starts with dir_/target existing and empty; archive() lives beside it in dir_,
  // outside the target.
  void SetUp() override { fs::create_directory(target()); }

  [[nodiscard]] std::string target() const { return dir_ / "target"; }
  [[nodiscard]] std::string archive() const { return dir_ / "release.tar.gz"; }
  // The `+=` appends to the temporary produced by `target() + "/"`, giving e.g.
  // "<dir>/target/bin/rw" for "bin/rw".
  [[nodiscard]] std::string at(std::string_view name) const { return target() + "/" += name; }

  // The archive: the keep manifest `keep` first, then `entries`.
  void pack(std::vector<TarEntry> entries, const std::string& keep = "") {
    // The manifest always goes first with mode 0644; with the default empty keep it still exists,
    // so the run gets past the manifest scan.
    entries.insert(entries.begin(), tarFile(".strova-keep", 0644, keep));
    // Entries are serialized to tar, gzipped, and written over any archive left by an earlier pack
    // call in the same test.
    testing::writeFile(archive(), testing::gzipBytes(testing::tarBytes(entries)));
  }

  // Only archive and target are filled in; user, group, ignore, dryRun and quiet keep
  // DeployRequest's defaults.
  [[nodiscard]] DeployRequest request() const {
    DeployRequest r;
    r.archive = archive();
    r.target = target();
    return r;
  }

  TempDir dir_;
};

// The expected snapshot shows every write bit dropped: 0644 becomes 0444, 0755 becomes 0555, 0600
// becomes 0400, and 0200 becomes 0000. Setuid is dropped too, so 04755 becomes 0555. Directories
// become 0550 and owners root:www-data. Links, devices, the fifo and the pax global header all
// become empty regular files, and "/rooted" lands inside the target.
TEST_F(Deploy, EveryEntryGetsItsModeAndTheOwner) {
  // Incompressible content well beyond any single buffer, to check a large file arrives intact.
  const std::string big = noise(300000);
  pack({
      tarDir("./"),
      tarDir("bin/"),
      tarFile("bin/rw", 0644, "text"),
      tarFile("bin/run", 0755),
      tarFile("bin/secret", 0600),
      tarFile("bin/suid", 04755),
      tarFile("bin/writeonly", 0200),
      tarSpecial("bin/symlink", '2', 0777, "rw"),
      tarSpecial("bin/hardlink", '1', 0644, "bin/rw"),
      tarSpecial("bin/chr", '3', 0640),
      tarSpecial("bin/blk", '4', 0644),
      tarSpecial("bin/fifo", '6', 0644),
      TarEntry{"pax_global_header", 'g', 0, "10 a=bcde\n", {}},
      tarFile(".buildinfo", 0644, "{}"),
      tarFile("/rooted", 0644, "below"),
      tarFile("big", 0644, big),
  });
  // Taken before the run, so a later comparison shows that the "./" entry left the target's own
  // mode and owner alone.
  const std::string targetBefore = describePath(target());

  Outcome got = deployCapturing(request());
  ASSERT_TRUE(got.status) << got.error();

  // The .strova-keep entry is not printed; every other entry gets one C line, in archive order.
  EXPECT_EQ(got.out,
            "C './'\nC 'bin/'\nC 'bin/rw'\nC 'bin/run'\nC 'bin/secret'\nC 'bin/suid'\n"
            "C 'bin/writeonly'\nC 'bin/symlink'\nC 'bin/hardlink'\nC 'bin/chr'\nC 'bin/blk'\n"
            "C 'bin/fifo'\nC 'pax_global_header'\nC '.buildinfo'\nC '/rooted'\nC 'big'\n");
  EXPECT_EQ(treeSnapshot(target()),
            "/.buildinfo f 0444 root:www-data\n"
            "/big f 0444 root:www-data\n"
            "/bin d 0550 root:www-data\n"
            "/bin/blk f 0444 root:www-data\n"
            "/bin/chr f 0440 root:www-data\n"
            "/bin/fifo f 0444 root:www-data\n"
            "/bin/hardlink f 0444 root:www-data\n"
            "/bin/run f 0555 root:www-data\n"
            "/bin/rw f 0444 root:www-data\n"
            "/bin/secret f 0400 root:www-data\n"
            "/bin/suid f 0555 root:www-data\n"
            "/bin/symlink f 0555 root:www-data\n"
            "/bin/writeonly f 0000 root:www-data\n"
            "/pax_global_header f 0000 root:www-data\n"
            "/rooted f 0444 root:www-data\n");
  // This check is what shows "./" is treated as the target itself.
  EXPECT_EQ(describePath(target()), targetBefore) << "'./' is the target itself";
  EXPECT_EQ(testing::readFile(at("bin/rw")), "text");
  EXPECT_EQ(testing::readFile(at("big")), big);
  EXPECT_EQ(testing::readFile(at("rooted")), "below");
  for (const char* empty :
       {"bin/symlink", "bin/hardlink", "bin/chr", "bin/fifo", "pax_global_header"}) {
    EXPECT_EQ(fs::file_size(at(empty)), 0u) << empty;
  }
}

// "a/b/" comes before "a/", so "a" is made on the way with the process owner root:root. Umask 077
// allows at most 0700, and the expected 0500 shows that only the write bit was taken off. The
// later "a/" entry meets the existing directory without error and does not re-own it, while a/b
// gets the requested nobody:nogroup.
TEST_F(Deploy, ParentsMadeOnTheWayKeepTheProcessOwnerAndTheUmask) {
  pack({
      tarDir("a/b/"),
      tarFile("a/b/f", 0644),
      tarDir("a/"),
  });
  DeployRequest r = request();
  r.username = "nobody";
  r.groupname = "nogroup";
  // The umask is process-wide, so it is restored straight after the run to avoid leaking into
  // later tests.
  const mode_t old = ::umask(077);
  Outcome got = deployCapturing(r);
  ::umask(old);
  ASSERT_TRUE(got.status) << got.error();

  EXPECT_EQ(treeSnapshot(target()),
            "/a d 0500 root:root\n"
            "/a/b d 0550 nobody:nogroup\n"
            "/a/b/f f 0444 nobody:nogroup\n");
}

// One run per case over a fresh target that `setup` fills first.
struct Meeting {
  // Label for SCOPED_TRACE.
  const char* what;
  // Text of the .strova-keep manifest for this case.
  const char* keep;
  // Prepares the fresh target before the deploy.
  std::function<void(const std::string& target)> setup;
  std::vector<TarEntry> entries;
  std::string error;  // after "<target>/" is put for "@"
};

// Replaces only the first '@'. For example, with target "/tmp/q/target", "open @/sub/x" becomes
// "open /tmp/q/target/sub/x".
std::string fillIn(std::string text, const std::string& target) {
  if (size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, target);
  return text;
}

// A file or directory entry that meets anything already on disk fails, except a directory entry
// meeting a directory: "directory twice" expects success. A missing parent is not created for a
// file entry, so "sub/x" and "d/x" fail at open.
TEST_F(Deploy, EntriesMeetingWhatIsThere) {
  auto keptFile = [](const char* name) {
    return [name](const std::string& t) {
      fs::create_directories(fs::path(t + "/" + name).parent_path());
      testing::writeFile(t + "/" + name, "kept");
    };
  };
  auto keptDir = [](const char* name) {
    return [name](const std::string& t) {
      fs::create_directories(t + "/" + name);
      fs::permissions(t + "/" + name, fs::perms(0775));
    };
  };
  auto nothing = [](const std::string&) {};
  const TarEntry d = tarDir("d/");
  const Meeting cases[] = {
      {"file entry on a kept directory",
       "uploads",
       keptDir("uploads"),
       {tarFile("uploads")},
       "want to unpack uploads but file/directory already exists"},
      {"directory entry on a kept file",
       ".env",
       keptFile(".env"),
       {tarDir(".env/")},
       "want to unpack .env/ but file/directory already exists"},
      {"file twice",
       "",
       nothing,
       {tarFile("x"), tarFile("x")},
       "want to unpack x but file/directory already exists"},
      {"directory twice", "", nothing, {d, d}, ""},
      {"file as a parent",
       "",
       nothing,
       {tarFile("a"), tarFile("a/b")},
       "want to unpack a/b but file/directory already exists"},
      {"file as a parent of a directory",
       "",
       nothing,
       {tarFile("a"), tarDir("a/b/")},
       "want to unpack a/b/ but file/directory already exists"},
      {"file without its directory",
       "",
       nothing,
       {tarFile("top"), tarFile("sub/x")},
       "could not create file sub/x: open @/sub/x: no such file or directory"},
      {"file before its directory",
       "",
       nothing,
       {tarFile("d/x"), d},
       "could not create file d/x: open @/d/x: no such file or directory"},
  };
  for (const Meeting& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own target, so leftovers of one case do not meet the next; the archive
    // path in dir_ is reused and overwritten.
    TempDir fresh;
    const std::string t = fresh / "target";
    fs::create_directory(t);
    c.setup(t);
    pack(c.entries, c.keep);
    DeployRequest r = request();
    r.target = t;
    Outcome got = deployCapturing(r);
    EXPECT_EQ(got.error(), fillIn(c.error, t));
  }
}

// The keep lists config/local.yml and uploads, so cleanup spares them along with config. The
// directory entries meeting config and uploads succeed without resetting their 0775 modes, and the
// file entry then fails.
TEST_F(Deploy, KeptPathsStayAsTheyWere) {
  fs::create_directories(at("config"));
  fs::create_directories(at("uploads"));
  fs::permissions(at("config"), fs::perms(0775));
  fs::permissions(at("uploads"), fs::perms(0775));
  testing::writeFile(at("config/local.yml"), "db: x");
  pack({tarDir("uploads/"), tarDir("config/"), tarFile("config/local.yml", 0644)},
       "config/local.yml\nuploads\n");
  const std::string before = treeSnapshot(target());

  Outcome got = deployCapturing(request());
  EXPECT_EQ(got.error(), "want to unpack config/local.yml but file/directory already exists");
  // The whole tree, modes included, matches the snapshot taken before the run, even though the run
  // ended in an error.
  EXPECT_EQ(treeSnapshot(target()), before);
  EXPECT_EQ(testing::readFile(at("config/local.yml")), "db: x");
}

TEST_F(Deploy, RefusesEntriesThatClimbOutOfTheTarget) {
  // Each name resolves outside the target. For example, "../target/../x" ends at dir_/x, so the
  // refusal is decided on the resolved path.
  for (const char* name : {"../x", "/../x", "a/../../x", "../target2/x", "../target/../x"}) {
    SCOPED_TRACE(name);
    pack({tarFile("first"), tarFile(name), tarFile("never")});
    Outcome got = deployCapturing(request());
    EXPECT_EQ(got.error(),
              std::string("refusing to unpack ") + name + ": path leads outside the target");
    // The refused entry is still printed as C before the error, and extraction stops there:
    // "never" is not reached.
    EXPECT_EQ(extractionLines(got.out), std::string("C 'first'\nC '") + name + "'\n");
    // Only "first" is present, showing each rerun's cleanup removed the previous "first" before
    // recreating it.
    EXPECT_EQ(treeSnapshot(target()), "/first f 0444 root:www-data\n");
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    EXPECT_FALSE(fs::exists(dir_ / "target2"));
  }
  // Climbing through the target's own name lands inside it.
  pack({tarFile("a/../../target/y")});
  Outcome got = deployCapturing(request());
  ASSERT_TRUE(got.status) << got.error();
  EXPECT_EQ(describePath(at("y")), "f 0444 root:www-data");
}

// The ignore test is a raw prefix match on the stored name. "conf" catches "config.ini" and
// "conference/x"; "static/" spares the slashless "static" entry. "./a" matches "./a2" but not "a",
// and "b" does not match "./b", so no "./" is stripped before matching.
TEST_F(Deploy, IgnoredEntriesArePrefixesOfStoredNames) {
  struct Case {
    std::vector<std::string> ignore;
    std::vector<TarEntry> entries;
    std::string lines;
    std::string created;  // snapshot of the target afterwards
  };
  const Case cases[] = {
      {{"conf"},
       {tarDir("conf/"), tarFile("config.ini"), tarFile("conference/x"), tarFile("other")},
       "I 'conf/'\nI 'config.ini'\nI 'conference/x'\nC 'other'\n",
       "/other f 0444 root:www-data\n"},
      {{"static/"},
       {tarDir("static/"), tarFile("static/a.css"), tarDir("static")},
       "I 'static/'\nI 'static/a.css'\nC 'static'\n",
       "/static d 0550 root:www-data\n"},
      {{"./a", "b"},
       {tarFile("a"), tarFile("./a2"), tarFile("./b")},
       "C 'a'\nI './a2'\nC './b'\n",
       "/a f 0444 root:www-data\n/b f 0444 root:www-data\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    TempDir fresh;
    DeployRequest r = request();
    // The TempDir itself is the target here, with no "target" subdirectory.
    r.target = fresh.path();
    r.ignore = c.ignore;
    pack(c.entries);
    Outcome got = deployCapturing(r);
    ASSERT_TRUE(got.status) << got.error();
    EXPECT_EQ(got.out, c.lines);
    EXPECT_EQ(treeSnapshot(fresh.path()), c.created);
  }
}

TEST_F(Deploy, IgnoreValuesAsKeepRules) {
  // "static/" spares the directory in cleanup, and the entry without the
  // slash meets it as an existing directory. "#x" is a comment for the
  // manifest: cleanup removes what it names, extraction still ignores it.
  fs::create_directories(at("static"));
  testing::writeFile(at("static/old.css"), "old");
  testing::writeFile(at("#xold"), "old");
  // "static" has no slash, so the "static/" ignore does not catch it and it meets the existing
  // directory, which succeeds.
  pack({tarDir("static"), tarFile("#xnew")});
  DeployRequest r = request();
  r.ignore = {"static/", "#x"};
  Outcome got = deployCapturing(r);
  ASSERT_TRUE(got.status) << got.error();
  EXPECT_EQ(extractionLines(got.out), "C 'static'\nI '#xnew'\n");
  // The spared directory keeps its own 0755 root:root mode and contents, and "#xold" is gone.
  EXPECT_EQ(treeSnapshot(target()), "/static d 0755 root:root\n/static/old.css f 0644 root:root\n");
}

// The message is checked as-is, with nothing printed and "stale" untouched, showing the rule set
// is built before cleanup or extraction start.
TEST_F(Deploy, EmptyIgnoreValueIsRefusedBeforeAnythingChanges) {
  testing::writeFile(at("stale"), "old");
  pack({tarFile("new")});
  DeployRequest r = request();
  r.ignore = {"fine", ""};
  Outcome got = deployCapturing(r);
  EXPECT_EQ(got.error(), "failed to add custom ignore rule: empty negative path at line 0");
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(treeSnapshot(target()), "/stale f 0644 root:root\n");
}

// The whole of dir_ is snapshotted, not just the target, so writes outside it would also be
// caught.
TEST_F(Deploy, DryRunReportsAndChangesNothing) {
  testing::writeFile(at("stale"), "old");
  pack({tarDir("d/"), tarFile("d/f"), tarFile("../out"), tarFile("skip")});
  DeployRequest r = request();
  r.dryRun = true;
  r.ignore = {"skip"};
  const std::string before = treeSnapshot(dir_.path());
  Outcome got = deployCapturing(r);
  ASSERT_TRUE(got.status) << got.error();
  EXPECT_EQ(got.out, "D '" + at("stale") + "'\nC 'd/'\nC 'd/f'\nC '../out'\nI 'skip'\n");
  EXPECT_EQ(treeSnapshot(dir_.path()), before);
}

TEST_F(Deploy, QuietWritesNoLine) {
  testing::writeFile(at("stale"), "old");
  pack({tarFile("new"), tarFile("skip")});
  DeployRequest r = request();
  r.quiet = true;
  r.ignore = {"skip"};
  Outcome got = deployCapturing(r);
  ASSERT_TRUE(got.status) << got.error();
  EXPECT_EQ(got.out, "");
  // Quiet still does the work: "stale" is removed, "new" is created and "skip" is ignored.
  EXPECT_EQ(treeSnapshot(target()), "/new f 0444 root:www-data\n");
}

TEST_F(Deploy, TruncatedArchive) {
  const std::string whole = testing::gzipBytes(testing::tarBytes(
      {tarFile(".strova-keep"), tarFile("first"), tarFile("big", 0644, noise(200000))}));
  // Cutting the compressed bytes in half puts the end inside the noise of "big".
  testing::writeFile(archive(), whole.substr(0, whole.size() / 2));

  // A dry run still reads to the end and meets the cut.
  DeployRequest r = request();
  r.dryRun = true;
  Outcome got = deployCapturing(r);
  EXPECT_EQ(got.error(), "unexpected EOF");
  EXPECT_EQ(got.out, "C 'first'\nC 'big'\n");
  // The dry run leaves the target empty even though it printed both entries before hitting the
  // cut.
  EXPECT_EQ(treeSnapshot(target()), "");

  got = deployCapturing(request());
  // The second run starts from the same empty target; the failure is attributed to the file being
  // written.
  EXPECT_EQ(got.error(), "could not write to file big: unexpected EOF");
  // The partly written file is left in place already carrying its final mode and owner, with some
  // but not all of its bytes.
  EXPECT_EQ(describePath(at("big")), "f 0444 root:www-data");
  EXPECT_GT(fs::file_size(at("big")), 0u);
  EXPECT_LT(fs::file_size(at("big")), 200000u);
}

// Links left in the target, such as one the application planted in a kept
// directory, never let the run create or change anything outside it.
TEST_F(Deploy, DanglingLinkAtAnEntrysName) {
  // A dangling symlink that points to dir_/victim and is listed in the keep, so cleanup leaves it.
  fs::create_symlink(dir_ / "victim", at("x.txt"));
  pack({tarFile("x.txt")}, "x.txt\n");
  Outcome got = deployCapturing(request());
  EXPECT_EQ(got.error(), "want to unpack x.txt but file/directory already exists");
  // symlink_status checks that nothing at all was created at the link's destination.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "victim")));
  // The link itself is still there as a link.
  EXPECT_EQ(describePath(at("x.txt")), "l");

  // The same link meeting a directory entry.
  pack({tarDir("x.txt/")}, "x.txt\n");
  got = deployCapturing(request());
  EXPECT_EQ(got.error(),
            "could not create directory for x.txt/: mkdir " + at("x.txt") + ": file exists");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "victim")));
}

// Through a kept link to an outside directory, only directory entries that already exist there are
// accepted. Creating anything new is refused as outside the target, and an existing file reports
// "already exists". The outside tree is compared after every case, for both an absolute and a
// relative link.
TEST_F(Deploy, KeptLinkToADirectoryOutside) {
  const std::string outside = dir_ / "outside";
  fs::create_directories(outside + "/sub");
  testing::writeFile(outside + "/old", "old");
  const std::string before = treeSnapshot(outside);

  struct Case {
    TarEntry entry;
    std::string error;
  };
  const Case cases[] = {
      {tarDir("uploads/"), ""},
      {tarDir("uploads/sub/"), ""},
      {tarDir("uploads/new/"), "refusing to unpack uploads/new/: path leads outside the target"},
      {tarDir("uploads/new/deep/"),
       "refusing to unpack uploads/new/deep/: path leads outside the target"},
      {tarFile("uploads/new.txt"),
       "refusing to unpack uploads/new.txt: path leads outside the target"},
      {tarFile("uploads/sub/x"), "refusing to unpack uploads/sub/x: path leads outside the target"},
      {tarFile("uploads/old"), "want to unpack uploads/old but file/directory already exists"},
  };
  for (const std::string& link : {outside, std::string("../outside")}) {
    // Drops the previous round's link before making the next one; in the first round there is
    // nothing to remove.
    fs::remove(at("uploads"));
    fs::create_directory_symlink(link, at("uploads"));
    for (const Case& c : cases) {
      pack({c.entry}, "uploads\n");
      Outcome got = deployCapturing(request());
      EXPECT_EQ(got.error(), c.error) << link << " " << c.entry.name;
      EXPECT_EQ(treeSnapshot(outside), before) << link << " " << c.entry.name;
    }
  }
}

// A relative link "current" to "data" resolves inside the target, so a file entry through it lands
// in data/x with the usual mode and owner.
TEST_F(Deploy, KeptLinkThatStaysInsideIsFollowed) {
  fs::create_directory(at("data"));
  fs::create_directory_symlink("data", at("current"));
  pack({tarFile("current/x", 0644, "x")}, "data/\ncurrent\n");
  Outcome got = deployCapturing(request());
  ASSERT_TRUE(got.status) << got.error();
  EXPECT_EQ(describePath(at("data/x")), "f 0444 root:www-data");
}

// Every case changes one field of a valid request. Each expects its message with no output and
// "stale" still in place, so these checks all run before cleanup.
TEST_F(Deploy, PreparationFailuresChangeNothing) {
  testing::writeFile(at("stale"), "old");
  testing::writeFile(dir_ / "file", "");
  testing::writeFile(dir_ / "plain.tar", testing::tarBytes({tarFile(".strova-keep")}));
  testing::writeFile(
      dir_ / "dotted.tar.gz",
      testing::gzipBytes(testing::tarBytes({tarFile("./.strova-keep"), tarFile("./new")})));
  pack({tarFile("new")});

  struct Case {
    std::function<void(DeployRequest&)> change;
    std::string error;
  };
  const std::string d = dir_.path();
  const Case cases[] = {
      {[](DeployRequest& r) { r.archive.clear(); }, "archive not given"},
      {[](DeployRequest& r) { r.target.clear(); }, "target not given"},
      {[&](DeployRequest& r) { r.target = d + "/missing//./"; },
       "could not stat target: stat " + d + "/missing: no such file or directory"},
      {[&](DeployRequest& r) { r.target = d + "/file"; }, "target does not look like a directory"},
      {[&](DeployRequest& r) {
         r.username = "no-such-user";
         // Both the user and the archive are wrong; the expected message names the user, so user
         // and group are resolved before the archive is opened.
         r.archive = d + "/missing.tar.gz";
       },
       "failed to resolve user/group: user: unknown user no-such-user"},
      {[](DeployRequest& r) { r.groupname = "no-such-group"; },
       "failed to resolve user/group: group: unknown group no-such-group"},
      {[&](DeployRequest& r) { r.archive = d + "/missing.tar.gz"; },
       "failed to scan for .strova-keep in archive: open " + d +
           "/missing.tar.gz: no such file or directory"},
      {[&](DeployRequest& r) { r.archive = d + "/plain.tar"; },
       "failed to scan for .strova-keep in archive: gzip: invalid header"},
      {[&](DeployRequest& r) { r.archive = d + "/dotted.tar.gz"; }, ".strova-keep not found"},
  };
  for (const Case& c : cases) {
    DeployRequest r = request();
    c.change(r);
    Outcome got = deployCapturing(r);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(treeSnapshot(target()), "/stale f 0644 root:root\n");
  }
}

TEST_F(Deploy, MissingManifestIsTheDistinguishedError) {
  testing::writeFile(archive(), testing::gzipBytes(testing::tarBytes({tarFile("./.strova-keep")})));
  Outcome got = deployCapturing(request());
  ASSERT_FALSE(got.status);
  // This case is reported with the kStrovaKeepNotFound error, which callers can test with is()
  // instead of comparing text.
  EXPECT_TRUE(got.status.error().is(kStrovaKeepNotFound));
}

TEST_F(Deploy, TargetThroughALinkAndUncleanSpelling) {
  const std::string real = dir_ / "real";
  fs::create_directory(real);
  fs::create_directory_symlink(real, dir_ / "link");
  pack({tarDir("d/"), tarFile("d/f")});
  DeployRequest r = request();
  // A target reached through a symlink and written with a trailing "/./" still deploys into the
  // real directory.
  r.target = dir_ / "link/./";
  Outcome got = deployCapturing(r);
  ASSERT_TRUE(got.status) << got.error();
  EXPECT_EQ(treeSnapshot(real), "/d d 0550 root:www-data\n/d/f f 0444 root:www-data\n");
}

}  // namespace
}  // namespace strova
