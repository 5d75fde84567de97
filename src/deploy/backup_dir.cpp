#include "deploy/backup_dir.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "deploy/dir_tree.h"
#include "sys/path.h"

namespace strova {
namespace {

// rename(2), except that a directory at the destination is never replaced
// and fails as "file exists", even when it is empty.
int renameKeepingDirs(int fromFd, const char* name, int toFd, bool isDir) {
  if (!isDir) {
    if (::renameat(fromFd, name, toFd, name) == 0) return 0;
    return errno == EISDIR ? EEXIST : errno;
  }
  if (::renameat2(fromFd, name, toFd, name, RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  struct stat st {};
  const bool exists = ::fstatat(toFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (err == EEXIST) {
    // What a plain rename says for a directory onto a non-directory.
    return exists && !S_ISDIR(st.st_mode) ? ENOTDIR : EEXIST;
  }
  // EINVAL is also how a file system without RENAME_NOREPLACE answers.
  if (err != EINVAL) return err;
  if (exists && S_ISDIR(st.st_mode)) return EEXIST;
  if (::renameat(fromFd, name, toFd, name) == 0) return 0;
  return errno;
}

}  // namespace

Status BackupDir::moveEntry(int fromFd, const char* name, std::string_view path,
                            std::string_view relative, bool isDir) {
  if (relative.ends_with('/')) relative.remove_suffix(1);
  const size_t slash = relative.rfind('/');
  const std::string_view relativeParent =
      slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  Result<int> parent = openParent(relativeParent);
  if (!parent) return fail(parent.error().wrap("could not create move base"));
  if (int err = renameKeepingDirs(fromFd, name, *parent, isDir); err != 0) {
    return fail(sysError("rename", path, joinPath(move_, relative), err)
                    .wrap("could not move to backup directory"));
  }
  return {};
}

Result<int> BackupDir::openParent(std::string_view relativeParent) {
  if (!root_) {
    // The backup directory itself is the user's choice and may be reached
    // through links; only what lies below it is walked link by link.
    const std::string root = cleanPath(move_);
    root_.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_) return fail(sysError("open", root, errno));
  }
  if (relativeParent.empty()) return root_.get();
  if (cachedFd_ && cachedParent_ == relativeParent) return cachedFd_.get();
  cachedFd_.reset();

  UniqueFd dir;
  for (size_t begin = 0;;) {
    const size_t end = relativeParent.find('/', begin);
    Result<UniqueFd> next =
        openOrCreate(dir ? dir.get() : root_.get(), relativeParent.substr(0, end),
                     relativeParent.substr(begin, end - begin));
    if (!next) return fail(std::move(next.error()));
    dir = std::move(*next);
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  cachedParent_.assign(relativeParent);
  cachedFd_ = std::move(dir);
  return cachedFd_.get();
}

Result<UniqueFd> BackupDir::openOrCreate(int at, std::string_view relativeDir,
                                         std::string_view name) const {
  const std::string component(name);
  UniqueFd fd(::openat(at, component.c_str(), kDirOpenFlags));
  if (!fd && errno == ENOENT) {
    if (::mkdirat(at, component.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(sysError("mkdir", joinPath(move_, relativeDir), errno));
    }
    fd.reset(::openat(at, component.c_str(), kDirOpenFlags));
  }
  if (fd) return fd;
  const int err = errno;
  // A file or a symbolic link in the way: the parent cannot be made here.
  if (err == ENOTDIR || err == ELOOP) {
    return fail(sysError("mkdir", joinPath(move_, relativeDir), ENOTDIR));
  }
  return fail(sysError("open", joinPath(move_, relativeDir), err));
}

}  // namespace strova
