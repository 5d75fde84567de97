/*
 * Shares the unlinking of one directory's non-directory entries between the calling thread and a
 * single helper thread that is started on first need. run publishes the job under the mutex and
 * bumps postedCount_. Both threads then claim indexes from nextEntry_, and the caller waits until
 * the helper's finishedCount_ matches postedCount_. If the helper cannot be started, noHelper_
 * stays set and later runs return false without trying again.
 */
#include "deploy/unlink_batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace strova {
namespace {

bool severalCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
}

}  // namespace

UnlinkBatch::~UnlinkBatch() {
  if (!helper_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  posted_.notify_one();
  helper_.join();
}

bool UnlinkBatch::run(int dirFd, const DirListing& listing, std::vector<int>& outcomes) {
  size_t files = 0;
  for (size_t i = 0; i < listing.size(); ++i)
    files += listing.type(i) != DT_DIR;
  // On false, outcomes is left untouched and the caller must unlink the entries itself.
  if (files < kMinFiles || !startHelper()) return false;

  outcomes.resize(listing.size());
  {
    std::lock_guard lock(mutex_);
    dirFd_ = dirFd;
    listing_ = &listing;
    outcomes_ = outcomes.data();
    nextEntry_.store(0, std::memory_order_relaxed);
    ++postedCount_;
  }
  posted_.notify_one();
  work();
  // The helper may still be inside its last unlink, or not have woken yet.
  std::unique_lock lock(mutex_);
  // listing and outcomes must stay valid until the helper's last unlink returns.
  finished_.wait(lock, [this] { return finishedCount_ == postedCount_; });
  return true;
}

bool UnlinkBatch::startHelper() {
  if (helper_.joinable()) return true;
  if (noHelper_) return false;
  noHelper_ = true;
  if (!severalCpus()) return false;
  try {
    helper_ = std::thread(&UnlinkBatch::helperLoop, this);
  } catch (const std::system_error&) {
    return false;
  }
  noHelper_ = false;
  return true;
}

void UnlinkBatch::helperLoop() {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Comparing against seen also catches a post whose notify came before the helper began
      // waiting.
      posted_.wait(lock, [this, seen] { return stop_ || postedCount_ != seen; });
      if (stop_) return;
      seen = postedCount_;
    }
    work();
    {
      std::lock_guard lock(mutex_);
      finishedCount_ = seen;
    }
    finished_.notify_one();
  }
}

// Both threads take entries one at a time, so that a few large files are
// shared out as evenly as many small ones.
void UnlinkBatch::work() {
  const size_t count = listing_->size();
  // The atomic fetch_add hands each index to exactly one thread.
  for (size_t i; (i = nextEntry_.fetch_add(1, std::memory_order_relaxed)) < count;) {
    outcomes_[i] =
        listing_->type(i) == DT_DIR ? kNotTried : unlinkGone(dirFd_, listing_->name(i), 0);
  }
}

}  // namespace strova
