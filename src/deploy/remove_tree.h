#pragma once

#include <deque>
#include <optional>
#include <string>

#include "deploy/dir_tree.h"
#include "deploy/unlink_batch.h"
#include "sys/error.h"

namespace strova {

/// Removes entries with everything below them, through directory
/// descriptors and never through a symbolic link. Keeps its buffers, and
/// the helper thread that shares the unlinking of a directory's files,
/// between calls.
class TreeRemover {
 public:
  /// Removes the entry `name` of the open directory `parentFd`, and for a
  /// directory (`isDir`, as last seen) all of its content, depth first. A
  /// symbolic link is removed itself. An entry that no longer exists counts
  /// as removed, and a failure below a directory does not stop the removal
  /// of the rest. Fails only when the entry remains, with the last failure
  /// met below it or else its own ("unlink <path>: ...", "rmdir ...",
  /// "open ...", "readdir ..."). `path` is the entry's walked path, used in
  /// those messages; it is restored before returning.
  [[nodiscard]] Status remove(int parentFd, const char* name, bool isDir, std::string& path);

 private:
  struct Frame {
    DirListing listing;
    // Per entry, the outcome of unlinking it in a batch, when it had one.
    std::vector<int> unlinked;
    bool batched = false;
    size_t next = 0;
    size_t prefixLen = 0;  // the directory's path and "/"
    std::optional<Error> failure;
  };

  [[nodiscard]] std::optional<Error> removeDir();
  [[nodiscard]] std::optional<Error> enter(int parentFd, const char* name);
  [[nodiscard]] std::optional<Error> leave();
  void removeChild(int dirFd, const char* name, unsigned char type, int unlinked);
  void noteFailure(Error e);

  std::string* path_ = nullptr;
  int topParentFd_ = -1;
  const char* topName_ = nullptr;
  DirChain chain_;
  std::deque<Frame> frames_;
  UnlinkBatch batch_;
};

}  // namespace strova
