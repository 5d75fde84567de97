#include "deploy/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <expected>
#include <optional>
#include <utility>

#include "deploy/beneath.h"
#include "sys/fd.h"
#include "sys/output.h"
#include "sys/path.h"

namespace strova {
namespace {

constexpr std::string_view kManifestMember = ".strova-keep";
constexpr char kDirectoryType = '5';
constexpr mode_t kDirectoryMode = 0550;
constexpr mode_t kFileCreateMode = 0666;
constexpr int64_t kFileModeMask = 0555;

// What the existence test finds at a destination, following links.
enum class Found { kMissing, kDirectory, kOther };

Found probe(const char* path) {
  struct stat st {};
  if (::stat(path, &st) == 0) return S_ISDIR(st.st_mode) ? Found::kDirectory : Found::kOther;
  return errno == ENOENT ? Found::kMissing : Found::kOther;
}

// "<context><storedName>: <cause>".
Error about(std::string_view context, std::string_view storedName, const Error& cause) {
  std::string text;
  text.append(context).append(storedName);
  return cause.wrap(text);
}

Error alreadyExists(std::string_view storedName) {
  std::string text = "want to unpack ";
  text.append(storedName).append(" but file/directory already exists");
  return Error(std::move(text));
}

Error outsideTarget(std::string_view storedName) {
  std::string text = "refusing to unpack ";
  text.append(storedName).append(": path leads outside the target");
  return Error(std::move(text));
}

mode_t processUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Whether what is created in the directory `dir` takes its permission bits
// from a default ACL instead of from the mode less the umask. When that
// cannot be told, it may.
bool hasDefaultAcl(int dir) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", dir);
  if (::getxattr(path, "system.posix_acl_default", nullptr, 0) >= 0) return true;
  return errno != ENODATA && errno != EOPNOTSUPP;
}

// A destination below the target split into its parent, relative to the
// target ("" for the target itself), and its last element. Both point into
// the destination, so the element is NUL-terminated.
struct Place {
  std::string_view parent;
  const char* leaf;
};

Place splitPlace(std::string_view relative) {
  const size_t slash = relative.rfind('/');
  if (slash == std::string_view::npos) return {{}, relative.data()};
  return {relative.substr(0, slash), relative.data() + slash + 1};
}

// Places the entries of one pass. It keeps the descriptor of the last
// parent directory it used, since the entries of one directory usually
// come together, and reuses its path buffers from entry to entry.
class Extractor {
 public:
  explicit Extractor(const ExtractOptions& options)
      : options_(options),
        target_(options.target),
        lines_(options.out, options.quiet),
        umask_(processUmask()) {}

  [[nodiscard]] Status place(ArchivePass& pass, const Header& hdr);

 private:
  [[nodiscard]] std::string_view relativeToTarget() const;
  [[nodiscard]] Status makeDirectory(std::string_view name, std::string_view relative);
  [[nodiscard]] Status settleDirectory(std::string_view name, int parent, const char* leaf,
                                       std::string_view relative, bool exact);
  [[nodiscard]] Result<int> makeParents(std::string_view name, std::string_view parentRel);
  [[nodiscard]] Status makeFile(ArchivePass& pass, std::string_view name, std::string_view relative,
                                int64_t mode);
  [[nodiscard]] Status fillFile(ArchivePass& pass, std::string_view name, UniqueFd file,
                                mode_t mode, bool exact);
  [[nodiscard]] std::expected<int, int> targetDir();
  [[nodiscard]] std::expected<int, int> parentDir(std::string_view parentRel);
  void holdParent(UniqueFd dir, std::optional<bool> defaultAcl = std::nullopt);
  [[nodiscard]] bool createsExactly(int dir, mode_t mode);

  const ExtractOptions& options_;
  const std::string target_;
  StatusLines lines_;
  const mode_t umask_;
  std::string destination_;
  UniqueFd targetFd_;
  std::optional<bool> targetAcl_;
  std::string parentRel_;  // the path below the target that parentFd_ holds
  UniqueFd parentFd_;
  std::optional<bool> parentAcl_;  // whether parentFd_ has a default ACL, once known
};

Status Extractor::place(ArchivePass& pass, const Header& hdr) {
  const std::string_view name = hdr.name;
  if (name == kManifestMember) return {};
  if (isIgnored(name, options_.ignore)) {
    lines_.write('I', name);
    return {};
  }
  lines_.write('C', name);
  if (options_.dryRun) return {};

  joinPathInto(target_, name, destination_);
  if (!isLexicallyWithin(target_, destination_)) return fail(outsideTarget(name));
  const std::string_view relative = relativeToTarget();
  const bool isDirectory = hdr.typeflag == kDirectoryType;
  if (relative.empty()) {
    if (isDirectory && probe(destination_.c_str()) == Found::kDirectory) return {};
    return fail(alreadyExists(name));
  }
  if (isDirectory) return makeDirectory(name, relative);
  return makeFile(pass, name, relative, hdr.mode);
}

std::string_view Extractor::relativeToTarget() const {
  const std::string_view destination = destination_;
  if (destination == target_) return {};
  if (target_ == ".") return destination;
  if (target_ == "/") return destination.substr(1);
  return destination.substr(target_.size() + 1);
}

// The kind of failure picks the message only after the existence test
// (following links) has had its say, as though it had come first.
Status Extractor::makeDirectory(std::string_view name, std::string_view relative) {
  const Place at = splitPlace(relative);
  const auto parent = parentDir(at.parent);
  int err = 0;
  if (parent) {
    const bool exact = createsExactly(*parent, kDirectoryMode);
    if (::mkdirat(*parent, at.leaf, kDirectoryMode) == 0) {
      return settleDirectory(name, *parent, at.leaf, relative, exact);
    }
    err = errno;
  } else {
    err = parent.error();
  }
  switch (probe(destination_.c_str())) {
    case Found::kDirectory:
      return {};
    case Found::kOther:
      return fail(alreadyExists(name));
    case Found::kMissing:
      break;
  }
  if (!parent && err == EXDEV) return fail(outsideTarget(name));
  if (!parent && err == ENOENT) {
    Result<int> made = makeParents(name, at.parent);
    if (!made) return fail(made.error());
    const bool exact = createsExactly(*made, kDirectoryMode);
    if (::mkdirat(*made, at.leaf, kDirectoryMode) == 0) {
      return settleDirectory(name, *made, at.leaf, relative, exact);
    }
    err = errno;
  }
  return fail(about("could not create directory for ", name, sysError("mkdir", destination_, err)));
}

// Mode and owner go through a descriptor of the new directory itself, so
// that nothing put at its name meanwhile is changed instead. A directory
// that was created `exact`ly with its mode needs no chmod.
Status Extractor::settleDirectory(std::string_view name, int parent, const char* leaf,
                                  std::string_view relative, bool exact) {
  UniqueFd dir(::openat(parent, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir || (!exact && ::fchmod(dir.get(), kDirectoryMode) != 0)) {
    return fail(
        about("could not chmod directory for ", name, sysError("chmod", destination_, errno)));
  }
  if (::fchown(dir.get(), options_.owner.uid, options_.owner.gid) != 0) {
    return fail(
        about("could not chown directory for ", name, sysError("chown", destination_, errno)));
  }
  parentRel_.assign(relative);
  // Without a default ACL in its parent, it has none to hand down either.
  holdParent(std::move(dir), exact ? std::optional<bool>(false) : std::nullopt);
  return {};
}

// Creates the missing directories of `parentRel` one element at a time,
// each 0550 less the umask and owned by the process, and returns the last.
Result<int> Extractor::makeParents(std::string_view name, std::string_view parentRel) {
  holdParent(UniqueFd());
  const auto root = targetDir();
  UniqueFd current;
  size_t start = 0;
  for (;;) {
    const size_t slash = parentRel.find('/', start);
    const size_t end = slash == std::string_view::npos ? parentRel.size() : slash;
    parentRel_.assign(parentRel.substr(0, end));
    int err = root ? 0 : root.error();
    if (root) {
      auto opened = openBeneath(*root, parentRel_.c_str());
      if (opened) {
        current = std::move(*opened);
      } else if (opened.error() == EXDEV) {
        return fail(outsideTarget(name));
      } else if (opened.error() != ENOENT) {
        err = opened.error();
      } else {
        const int base = current ? current.get() : *root;
        const char* element = parentRel_.c_str() + start;
        if (::mkdirat(base, element, kDirectoryMode) != 0) err = errno;
        UniqueFd made(::openat(base, element, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made) {
          err = 0;
          current = std::move(made);
        } else if (err == 0) {
          err = errno;
        }
      }
    }
    if (err != 0) {
      return fail(about("could not create directory for ", name,
                        sysError("mkdir", joinPath(target_, parentRel_), err)));
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  holdParent(std::move(current));
  return parentFd_.get();
}

Status Extractor::makeFile(ArchivePass& pass, std::string_view name, std::string_view relative,
                           int64_t storedMode) {
  const Place at = splitPlace(relative);
  const auto parent = parentDir(at.parent);
  int err = 0;
  if (parent) {
    const auto mode = static_cast<mode_t>(storedMode & kFileModeMask);
    const bool exact = createsExactly(*parent, mode);
    // Exclusive and without following: whatever is at the name, a dangling
    // link included, stays untouched. The creating open may write to the
    // file whatever its mode says.
    UniqueFd file(::openat(*parent, at.leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           exact ? mode : kFileCreateMode));
    if (file) return fillFile(pass, name, std::move(file), mode, exact);
    err = errno;
    if (err == EEXIST) return fail(alreadyExists(name));
  } else {
    err = parent.error();
  }
  if (probe(destination_.c_str()) != Found::kMissing) return fail(alreadyExists(name));
  if (!parent && err == EXDEV) return fail(outsideTarget(name));
  return fail(about("could not create file ", name, sysError("open", destination_, err)));
}

Status Extractor::fillFile(ArchivePass& pass, std::string_view name, UniqueFd file, mode_t mode,
                           bool exact) {
  if (!exact && ::fchmod(file.get(), mode) != 0) {
    return fail(about("could not set mode on ", name, sysError("chmod", destination_, errno)));
  }
  if (::fchown(file.get(), options_.owner.uid, options_.owner.gid) != 0) {
    return fail(about("could not set uid/gid on ", name, sysError("chown", destination_, errno)));
  }
  for (;;) {
    Result<std::string_view> chunk = pass.readChunk();
    if (!chunk) return fail(about("could not write to file ", name, chunk.error()));
    if (chunk->empty()) break;
    if (int err = writeAll(file.get(), *chunk); err != 0) {
      return fail(about("could not write to file ", name, sysError("write", destination_, err)));
    }
  }
  if (int err = file.close(); err != 0) {
    return fail(about("could not close file ", name, sysError("close", destination_, err)));
  }
  return {};
}

std::expected<int, int> Extractor::targetDir() {
  if (!targetFd_) {
    const int fd = ::open(target_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    targetFd_.reset(fd);
  }
  return targetFd_.get();
}

std::expected<int, int> Extractor::parentDir(std::string_view parentRel) {
  if (parentRel.empty()) return targetDir();
  if (parentFd_ && parentRel == parentRel_) return parentFd_.get();
  const auto root = targetDir();
  if (!root) return root;
  parentRel_.assign(parentRel);
  auto opened = openBeneath(*root, parentRel_.c_str());
  if (!opened) {
    holdParent(UniqueFd());
    return std::unexpected(opened.error());
  }
  holdParent(std::move(*opened));
  return parentFd_.get();
}

void Extractor::holdParent(UniqueFd dir, std::optional<bool> defaultAcl) {
  parentFd_ = std::move(dir);
  parentAcl_ = defaultAcl;
}

// True when creating with `mode` gives exactly `mode`, so that no chmod
// needs to follow: the umask takes none of its bits and no default ACL of
// `dir` (the target's or the parent's descriptor) applies instead.
bool Extractor::createsExactly(int dir, mode_t mode) {
  if ((mode & umask_) != 0) return false;
  std::optional<bool>& known = dir == parentFd_.get() ? parentAcl_ : targetAcl_;
  if (!known) known = hasDefaultAcl(dir);
  return !*known;
}

}  // namespace

bool isIgnored(std::string_view storedName, std::span<const std::string> ignore) {
  for (const std::string& prefix : ignore) {
    if (storedName.starts_with(prefix)) return true;
  }
  return false;
}

Status extractArchive(ArchivePass& pass, const ExtractOptions& options) {
  Extractor extractor(options);
  for (;;) {
    Result<const Header*> hdr = pass.next();
    if (!hdr) return fail(hdr.error());
    if (*hdr == nullptr) break;
    if (Status placed = extractor.place(pass, **hdr); !placed) return placed;
  }
  return pass.closeGzip();
}

}  // namespace strova
