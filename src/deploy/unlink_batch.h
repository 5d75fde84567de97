#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "deploy/dir_tree.h"

namespace strova {

/// Unlinks the entries of a listed directory that are not directories, on
/// the calling thread and one helper thread together. Removing a file is
/// mostly the kernel freeing its pages and inode, work that two cores finish
/// sooner than one; the caller still looks at the outcomes in listing order.
class UnlinkBatch {
 public:
  /// The outcome of an entry that was not tried: a directory.
  static constexpr int kNotTried = -1;
  /// Fewer files than this are not worth waking the helper for.
  static constexpr size_t kMinFiles = 16;

  UnlinkBatch() = default;
  UnlinkBatch(const UnlinkBatch&) = delete;
  UnlinkBatch& operator=(const UnlinkBatch&) = delete;
  ~UnlinkBatch();

  /// Unlinks, relative to the open directory `dirFd`, every entry of
  /// `listing` whose type is not DT_DIR, and sets `outcomes[i]` to 0 (gone,
  /// also when it was gone before), the errno of entry i's unlink, or
  /// kNotTried for a directory. Returns false, having done nothing, when a
  /// batch does not pay: fewer than kMinFiles files, a single CPU to run
  /// on, or no thread to be had.
  [[nodiscard]] bool run(int dirFd, const DirListing& listing, std::vector<int>& outcomes);

 private:
  [[nodiscard]] bool startHelper();
  void helperLoop();
  void work();

  std::mutex mutex_;
  std::condition_variable posted_;    // a batch was posted, or stop
  std::condition_variable finished_;  // the helper finished its share
  uint64_t postedCount_ = 0;
  uint64_t finishedCount_ = 0;
  bool stop_ = false;
  bool noHelper_ = false;
  // The batch being worked on; written under the mutex before it is posted.
  int dirFd_ = -1;
  const DirListing* listing_ = nullptr;
  int* outcomes_ = nullptr;
  std::atomic<size_t> nextEntry_{0};
  std::thread helper_;
};

}  // namespace strova
