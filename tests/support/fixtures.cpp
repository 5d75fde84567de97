/*
 * Builds test inputs and runs processes for the tests. Tar streams are assembled from TarEntry
 * values: tarHeader fills one ustar block with its checksum, and tarBytes joins headers, contents
 * and zero padding. gzipBytes compresses a result into one gzip member. TempDir provides a scratch
 * directory that its destructor removes even when read-only directories were left in it, and
 * describePath and treeSnapshot turn a file tree into sorted, comparable text. runChild forks and
 * execs a program, gathers stdout and stderr through pipes until both close, and reports exit
 * status and peak memory; run and runStrova wrap it.
 */
#include "fixtures.h"

#include <fcntl.h>
#include <grp.h>
#include <isa-l/igzip_lib.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace strova::testing {
namespace {

// Writes value in octal, zero-padded to width - 1 digits; for example, width 8 and mode 0755 give
// '0000755' followed by a NUL.
void putOctal(char* field, size_t width, int64_t value) {
  // width - 1 digits and a NUL terminator, as GNU tar writes them.
  std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1),
                static_cast<unsigned long long>(value));
}

}  // namespace

TarEntry tarFile(std::string name, int64_t mode, std::string content) {
  return {std::move(name), '0', mode, std::move(content), {}};
}

TarEntry tarDir(std::string name) {
  return {std::move(name), '5', 0755, {}, {}};
}

TarEntry tarSpecial(std::string name, char type, int64_t mode, std::string linkname) {
  return {std::move(name), type, mode, {}, std::move(linkname)};
}

// Offsets follow the ustar layout: name 0, mode 100, uid 108, gid 116, size 124, mtime 136,
// checksum 148, type 156, link name 157, magic and version 257. Names and link names longer than
// 100 bytes are cut to 100 with no NUL, and uid, gid and mtime are zero.
std::string tarHeader(const TarEntry& entry, int64_t size) {
  std::string block(512, '\0');
  char* b = block.data();
  std::memcpy(b, entry.name.data(), std::min<size_t>(entry.name.size(), 100));
  putOctal(b + 100, 8, entry.mode);
  putOctal(b + 108, 8, 0);
  putOctal(b + 116, 8, 0);
  // A non-negative size is written as given, even when it differs from the content length.
  putOctal(b + 124, 12, size >= 0 ? size : static_cast<int64_t>(entry.content.size()));
  putOctal(b + 136, 12, 0);
  b[156] = entry.type;
  std::memcpy(b + 157, entry.linkname.data(), std::min<size_t>(entry.linkname.size(), 100));
  std::memcpy(b + 257,
              "ustar\0"
              "00",
              8);
  // The checksum is the byte sum of the block with its own field counted as eight spaces. It is
  // then written as six octal digits and a NUL, which leaves the space at offset 155.
  std::memset(b + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : block)
    sum += c;
  std::snprintf(b + 148, 8, "%06o", sum);
  return block;
}

std::string tarBytes(const std::vector<TarEntry>& entries, bool endMarker) {
  std::string out;
  // Pads with zeros to the next 512-byte boundary and adds nothing when already aligned: 515 bytes
  // get 509 zeros, 1024 bytes get none.
  auto pad = [&out] { out.append((512 - out.size() % 512) % 512, '\0'); };
  for (const TarEntry& e : entries) {
    // A name over 100 bytes is preceded by a GNU 'L' entry whose content is the full name plus a
    // NUL. The real header that follows still holds only the first 100 bytes.
    if (e.name.size() > 100) {
      TarEntry longName{.name = "././@LongLink",
                        .type = 'L',
                        .mode = 0644,
                        .content = e.name + '\0',
                        .linkname = {}};
      out += tarHeader(longName);
      out += longName.content;
      pad();
    }
    out += tarHeader(e);
    out += e.content;
    pad();
  }
  // Two zero blocks end the archive; without them the stream stops right after the last entry's
  // padding.
  if (endMarker) out.append(1024, '\0');
  return out;
}

std::string gzipBytes(std::string_view data) {
  // Sized for input that does not shrink, plus room for headers. If it is still too small, deflate
  // does not reach ZSTATE_END and the call throws.
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  isal_zstream s;
  isal_deflate_init(&s);
  s.gzip_flag = IGZIP_GZIP;
  // With end_of_stream set, the one isal_deflate call must consume all input and write the gzip
  // trailer; anything short of ZSTATE_END counts as failure.
  s.end_of_stream = 1;
  s.flush = NO_FLUSH;
  s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uint32_t>(data.size());
  s.next_out = reinterpret_cast<uint8_t*>(out.data());
  s.avail_out = static_cast<uint32_t>(out.size());
  if (isal_deflate(&s) != COMP_OK || s.internal_state.state != ZSTATE_END) {
    throw std::runtime_error("gzipBytes: deflate failed");
  }
  out.resize(s.total_out);
  return out;
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Checked after the write, so a failed open and a failed write both throw.
  if (!f) throw std::runtime_error("writeFile: cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("readFile: cannot read " + path);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // TMPDIR is used when set and non-empty. mkdtemp replaces the XXXXXX in place and creates the
  // directory with mode 0700.
  std::string tmpl =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/strova-test-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  namespace fs = std::filesystem;
  // Error-code overloads keep the destructor from throwing; a failed walk or removal leaves the
  // directory behind.
  std::error_code ec;
  // The tool leaves read-only directories behind; give write access back
  // so that the tree can go.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Each directory is made writable before the iterator descends into it, so the walk can enter
    // directories it could not read before. Symlinks are skipped because chmod would follow them
    // out of the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      ::chmod(it->path().c_str(), 0700);
    }
  }
  ::chmod(path_.c_str(), 0700);
  fs::remove_all(path_, ec);
}

std::string describePath(const std::string& path) {
  struct stat st {};
  // lstat keeps links from being followed, and a link reports just 'l', with no mode or owner.
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) return "l";
  const char kind = S_ISDIR(st.st_mode) ? 'd' : S_ISREG(st.st_mode) ? 'f' : '?';
  const passwd* pw = ::getpwuid(st.st_uid);
  const group* gr = ::getgrgid(st.st_gid);
  char text[64];
  // The mode shows setuid, setgid and sticky bits too, and an owner or group with no name entry
  // shows as '?'.
  std::snprintf(text, sizeof text, "%c %04o %s:%s", kind, st.st_mode & 07777,
                pw != nullptr ? pw->pw_name : "?", gr != nullptr ? gr->gr_name : "?");
  return text;
}

std::string treeSnapshot(const std::string& root) {
  std::vector<std::string> lines;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // Each path loses the root prefix: with root '/tmp/t', the entry '/tmp/t/a/b' is listed as
    // '/a/b'. Sorting makes the text independent of directory order. The root itself is not
    // listed, and a failing walk throws.
    lines.push_back(e.path().string().substr(root.size()) + " " + describePath(e.path()));
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& line : lines)
    all += line + "\n";
  return all;
}

std::string TempDir::operator/(std::string_view name) const {
  // Plain concatenation with no cleaning, so a name such as '../x' still points outside the
  // directory.
  return path_ + "/" + std::string(name);
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd) {
  return runChild(program, args, ChildOptions{.cwd = cwd, .beforeExec = {}, .killWhen = {}});
}

RunResult runChild(const std::string& program, const std::vector<std::string>& args,
                   const ChildOptions& options) {
  int outPipe[2];
  int errPipe[2];
  // O_CLOEXEC keeps the pipe ends from leaking into the program, and dup2 clears the flag on the
  // copies installed as fds 1 and 2.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // argv is built before fork, so its allocations happen in the parent rather than in the child.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    // A setup failure in the child, or a failed execve, ends it with status 127 through _exit,
    // which skips the inherited exit handlers and stdio buffers.
    if (in < 0 || dup2(in, 0) < 0 || dup2(outPipe[1], 1) < 0 || dup2(errPipe[1], 2) < 0) _exit(127);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    if (options.beforeExec) options.beforeExec();
    execve(program.c_str(), argv.data(), environ);
    _exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  // The parent has closed its copies of the write ends just above. So read returns 0 once the
  // child and anything it started close theirs, and that is what ends the loop below.
  RunResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  bool killed = false;
  char buf[65536];
  // Both pipes are drained in one loop, so the child cannot stall on a full stderr pipe while
  // stdout is awaited. A read of 0 or an error closes that pipe and sets its fd to -1, which poll
  // then ignores.
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
    // killWhen sees only the stdout gathered so far and is asked after every round. The child is
    // killed at most once, and a failed kill is tried again on the next round.
    if (!killed && options.killWhen && options.killWhen(result.out)) {
      killed = ::kill(pid, SIGKILL) == 0;
    }
  }
  int wstatus = 0;
  rusage usage{};
  while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  // A death by signal maps to 128 plus the signal number, so SIGKILL gives 137. ru_maxrss is in
  // kilobytes on Linux.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.maxRssKb = usage.ru_maxrss;
  return result;
}

const std::string& strovaBinary() {
  // Computed once, on the first call. STROVA_BINARY overrides the build-time default unless it is
  // unset or empty, and later changes to the environment are ignored.
  static const std::string path = [] {
    const char* env = std::getenv("STROVA_BINARY");
    return std::string(env != nullptr && *env != '\0' ? env : STROVA_BINARY_DEFAULT);
  }();
  return path;
}

RunResult runStrova(const std::vector<std::string>& args, const std::string& cwd) {
  return run(strovaBinary(), args, cwd);
}

}  // namespace strova::testing
