#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace strova::testing {

/// The keep manifest of a typical site: comment, blank line, a negative
/// rule below a positive one, prefixes with and without a trailing "/".
inline constexpr char kExampleManifest[] =
    "# keep runtime state\n"
    "config/local.yml\n"
    "logs/\n"
    "!logs/tmp/\n"
    "uploads\n"
    "\n"
    ".env\n";

/// One entry of a test archive, written as a ustar header (with a GNU long
/// name entry in front when the name does not fit in 100 bytes).
struct TarEntry {
  std::string name;
  char type = '0';
  int64_t mode = 0644;
  std::string content;
  std::string linkname;
};

/// A regular file entry.
[[nodiscard]] TarEntry tarFile(std::string name, int64_t mode = 0644, std::string content = {});
/// A directory entry (type '5', mode 0755).
[[nodiscard]] TarEntry tarDir(std::string name);
/// An entry of type `type` without content: a link, device or FIFO.
[[nodiscard]] TarEntry tarSpecial(std::string name, char type, int64_t mode,
                                  std::string linkname = {});

/// The ustar header block of `entry` with a valid checksum; `size`
/// overrides the size field when not negative.
[[nodiscard]] std::string tarHeader(const TarEntry& entry, int64_t size = -1);

/// A whole tar stream; `endMarker` appends the two zero blocks.
[[nodiscard]] std::string tarBytes(const std::vector<TarEntry>& entries, bool endMarker = true);

/// `data` as one gzip member (ISA-L's deflate at level 1).
[[nodiscard]] std::string gzipBytes(std::string_view data);

/// Writes `bytes` to `path`, replacing it; aborts the test on failure.
void writeFile(const std::string& path, std::string_view bytes);
[[nodiscard]] std::string readFile(const std::string& path);

/// A fresh directory below the system's temporary directory, removed with
/// everything in it (write bits restored first) when it goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  /// `path()` + "/" + `name`.
  [[nodiscard]] std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

/// "f 0444 root:www-data": the kind ('d', 'f', '?'), the permission bits and
/// the owner's names of `path`, not following a link ("l" for a link,
/// "missing" when there is nothing).
[[nodiscard]] std::string describePath(const std::string& path);

/// describePath of every path below `root`, one "<path below root> <desc>"
/// line each, sorted: a whole tree in one comparable text.
[[nodiscard]] std::string treeSnapshot(const std::string& root);

/// What a child process printed and how it ended.
struct RunResult {
  std::string out;
  std::string err;
  int status = -1;    ///< exit status, or 128 + signal number
  long maxRssKb = 0;  ///< the child's peak resident set size
};

/// How `runChild` starts and watches a child.
struct ChildOptions {
  std::string cwd;  ///< empty: the current directory
  /// Runs in the child between fork and exec, to limit or drop what the
  /// child may do; async-signal-safe calls only.
  std::function<void()> beforeExec;
  /// Sees the standard output gathered so far whenever more arrives; the
  /// first time it returns true the child is killed with SIGKILL.
  std::function<bool(std::string_view out)> killWhen;
};

/// `run` with the extra controls of `options`.
[[nodiscard]] RunResult runChild(const std::string& program, const std::vector<std::string>& args,
                                 const ChildOptions& options);

/// Runs `program` with `args` (without argv[0], which is set to `program`)
/// in `cwd` (empty: the current directory), standard input from /dev/null.
[[nodiscard]] RunResult run(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd = {});

/// Runs the strova binary under test.
[[nodiscard]] RunResult runStrova(const std::vector<std::string>& args,
                                  const std::string& cwd = {});

/// The path of the strova binary under test.
[[nodiscard]] const std::string& strovaBinary();

}  // namespace strova::testing
