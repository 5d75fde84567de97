#include "deploy/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace strova {

Status TreeRemover::remove(int parentFd, const char* name, bool isDir, std::string& path) {
  if (!isDir) {
    int err = unlinkGone(parentFd, name, 0);
    if (err == 0) return {};
    // Linux says EISDIR when the entry has become a directory meanwhile.
    if (err != EISDIR) return fail(sysError("unlink", path, err));
  }
  path_ = &path;
  topParentFd_ = parentFd;
  topName_ = name;
  const size_t length = path.size();
  std::optional<Error> failure = removeDir();
  chain_.clear();
  path.resize(length);
  if (failure) return fail(std::move(*failure));
  return {};
}

std::optional<Error> TreeRemover::removeDir() {
  if (auto failure = enter(topParentFd_, topName_)) return failure;
  while (!chain_.empty()) {
    Frame& frame = frames_[chain_.depth() - 1];
    if (frame.next < frame.listing.size()) {
      const size_t i = frame.next++;
      path_->resize(frame.prefixLen - 1);
      path_->push_back('/');
      path_->append(frame.listing.name(i));
      removeChild(chain_.top(), frame.listing.name(i), frame.listing.type(i),
                  frame.batched ? frame.unlinked[i] : UnlinkBatch::kNotTried);
      continue;
    }
    std::optional<Error> failure = leave();
    if (chain_.empty()) return failure;
    if (failure) frames_[chain_.depth() - 1].failure = std::move(failure);
  }
  return std::nullopt;
}

std::optional<Error> TreeRemover::enter(int parentFd, const char* name) {
  UniqueFd fd(::openat(parentFd, name, kDirOpenFlags));
  if (!fd) {
    const int err = errno;
    if (err == ENOENT) return std::nullopt;
    if (err == ENOTDIR || err == ELOOP) {
      // No longer a directory: the entry itself goes.
      if (int e = unlinkGone(parentFd, name, 0); e != 0) return sysError("unlink", *path_, e);
      return std::nullopt;
    }
    // The content cannot be reached, but an empty directory can still go.
    if (unlinkGone(parentFd, name, AT_REMOVEDIR) == 0) return std::nullopt;
    return sysError("open", *path_, err);
  }
  while (frames_.size() <= chain_.depth())
    frames_.emplace_back();
  Frame& frame = frames_[chain_.depth()];
  frame.next = 0;
  frame.prefixLen = path_->size() + 1;
  frame.failure.reset();
  // A directory removed meanwhile lists as ENOENT and counts as gone.
  if (int err = frame.listing.read(fd.get()); err != 0 && err != ENOENT) {
    frame.failure = sysError("readdir", *path_, err);
  }
  // The files go first, all at once; their outcomes are looked at in
  // listing order below, among the subdirectories, as if unlinked in turn.
  frame.batched = batch_.run(fd.get(), frame.listing, frame.unlinked);
  chain_.push(std::move(fd));
  return std::nullopt;
}

std::optional<Error> TreeRemover::leave() {
  const size_t depth = chain_.depth();
  Frame& frame = frames_[depth - 1];
  std::optional<Error> failure = std::move(frame.failure);
  frame.failure.reset();
  path_->resize(frame.prefixLen - 1);

  const int popped = chain_.pop();
  if (popped != 0) {
    // Without its parent the walk cannot go on anywhere.
    chain_.clear();
    return dirChainError(popped, *path_);
  }
  int parentFd = topParentFd_;
  const char* name = topName_;
  if (depth >= 2) {
    const Frame& parent = frames_[depth - 2];
    parentFd = chain_.top();
    name = parent.listing.name(parent.next - 1);
  }
  if (int err = unlinkGone(parentFd, name, AT_REMOVEDIR); err != 0) {
    if (failure) return failure;
    return sysError("rmdir", *path_, err);
  }
  return std::nullopt;
}

void TreeRemover::removeChild(int dirFd, const char* name, unsigned char type, int unlinked) {
  if (type != DT_DIR) {
    const int err = unlinked == UnlinkBatch::kNotTried ? unlinkGone(dirFd, name, 0) : unlinked;
    if (err == 0) return;
    if (err != EISDIR) {
      noteFailure(sysError("unlink", *path_, err));
      return;
    }
  }
  if (auto failure = enter(dirFd, name)) noteFailure(std::move(*failure));
}

void TreeRemover::noteFailure(Error e) {
  frames_[chain_.depth() - 1].failure = std::move(e);
}

}  // namespace strova
