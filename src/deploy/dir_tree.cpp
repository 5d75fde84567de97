#include "deploy/dir_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace strova {

int unlinkGone(int dirFd, const char* name, int flags) {
  if (::unlinkat(dirFd, name, flags) == 0) return 0;
  return errno == ENOENT ? 0 : errno;
}

int DirListing::read(int fd) {
  names_.clear();
  entries_.clear();
  alignas(dirent64) char buffer[32768];
  for (;;) {
    ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer + at);
      at += d->d_reclen;
      const size_t length = std::strlen(d->d_name);
      if ((length == 1 && d->d_name[0] == '.') ||
          (length == 2 && d->d_name[0] == '.' && d->d_name[1] == '.')) {
        continue;
      }
      if (names_.size() + length + 1 > std::numeric_limits<uint32_t>::max()) return EOVERFLOW;
      entries_.push_back(
          {static_cast<uint32_t>(names_.size()), static_cast<uint16_t>(length), d->d_type});
      names_.append(d->d_name, length + 1);
    }
  }
}

int DirListing::probe(int fd) {
  // Room for one entry with the longest name, and a few short ones.
  alignas(dirent64) char buffer[1024];
  while (::getdents64(fd, buffer, sizeof buffer) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void DirListing::sortByName() {
  // string_view compares as unsigned bytes, so "Z" < "a" < "\xc3\xa9".
  std::ranges::sort(entries_, [this](const Entry& a, const Entry& b) { return view(a) < view(b); });
}

void DirChain::push(UniqueFd dir) {
  levels_.push_back(Level{std::move(dir)});
  if (levels_.size() - firstOpen_ <= openLevels_) return;
  Level& oldest = levels_[firstOpen_];
  struct stat st {};
  // Without its identity a closed level could not be checked on the way
  // back, so one that cannot be examined stays open.
  if (::fstat(oldest.fd.get(), &st) != 0) return;
  oldest.dev = st.st_dev;
  oldest.ino = st.st_ino;
  oldest.fd.reset();
  ++firstOpen_;
}

int DirChain::pop() {
  UniqueFd child = std::move(levels_.back().fd);
  levels_.pop_back();
  if (firstOpen_ < levels_.size() || levels_.empty()) {
    firstOpen_ = std::min(firstOpen_, levels_.size());
    return 0;
  }
  // The new top was closed to bound descriptor use. Its child's ".." leads
  // back to it unless somebody moved the child meanwhile; the identity
  // check refuses to go on in whatever directory ".." is now.
  Level& parent = levels_.back();
  UniqueFd fd(::openat(child.get(), "..", kDirOpenFlags));
  if (!fd) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (st.st_dev != parent.dev || st.st_ino != parent.ino) return kMoved;
  parent.fd = std::move(fd);
  firstOpen_ = levels_.size() - 1;
  return 0;
}

void DirChain::clear() {
  levels_.clear();
  firstOpen_ = 0;
}

Error dirChainError(int err, std::string_view childPath) {
  if (err == DirChain::kMoved) {
    return Error("directory " + std::string(childPath) + " was moved during the walk");
  }
  return sysError("open", std::string(childPath) + "/..", err);
}

}  // namespace strova
