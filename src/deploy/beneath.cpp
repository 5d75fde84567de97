/*
 * Opens a directory below a root directory without resolving outside it and returns an O_PATH
 * descriptor. openBeneath first tries openat2 with RESOLVE_BENEATH. If the kernel answers ENOSYS,
 * it falls back to openBeneathByWalk, which opens one element at a time with O_NOFOLLOW. A
 * function-static flag records the ENOSYS answer, so every later call goes straight to the walk.
 */
#include "deploy/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace strova {
namespace {

constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// -1 with errno set, or the descriptor.
int openat2Beneath(int root, const char* relative) {
  open_how how{};
  how.flags = kDirFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // EAGAIN reports a rename elsewhere on the system during the walk.
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, root, relative, &how, sizeof how);
    // Only EAGAIN is retried, for at most 17 attempts; after that, -1 is returned with errno still
    // EAGAIN.
    if (fd >= 0 || errno != EAGAIN || attempt == 16) return static_cast<int>(fd);
  }
}

bool isLink(int dir, const char* name) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::expected<UniqueFd, int> openBeneath(int root, const char* relative) {
  static bool haveOpenat2 = true;
  if (haveOpenat2) {
    int fd = openat2Beneath(root, relative);
    if (fd >= 0) return UniqueFd(fd);
    // Any failure other than ENOSYS, including EXDEV for an escape, is returned without trying the
    // walk.
    if (errno != ENOSYS) return std::unexpected(errno);
    haveOpenat2 = false;
  }
  return openBeneathByWalk(root, relative);
}

std::expected<UniqueFd, int> openBeneathByWalk(int root, std::string_view relative) {
  UniqueFd current;
  std::string element;
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    element.assign(relative.substr(0, slash));
    // Without another slash, the last element consumes the rest of the path and ends the loop.
    relative.remove_prefix(slash == std::string_view::npos ? relative.size() : slash + 1);

    const int base = current ? current.get() : root;
    int fd = ::openat(base, element.c_str(), kDirFlags | O_NOFOLLOW);
    if (fd < 0) {
      const int err = errno;
      // With O_NOFOLLOW, a symbolic link fails as ELOOP or ENOTDIR; only when the entry really is
      // a link is this reported as EXDEV, while a plain non-directory keeps its own errno.
      if ((err == ELOOP || err == ENOTDIR) && isLink(base, element.c_str())) {
        return std::unexpected(EXDEV);
      }
      return std::unexpected(err);
    }
    current.reset(fd);
  }
  // An empty `relative` skips the loop and yields a default UniqueFd, not `root`.
  return current;
}

}  // namespace strova
