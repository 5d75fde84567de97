#include "archive/gzip_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "archive/gzip_decoder.h"

namespace strova {
namespace {

// Buffers that a helper thread fills with decoded bytes, in turn, ahead of
// the reader. The reader holds one buffer at a time and hands it back when
// it asks for the next; the helper rests while every buffer is filled and
// not handed back, and ends once decoding stops. Only the last buffer can
// be partly filled.
class AheadRing {
 public:
  // Starts the helper; throws std::system_error when there is no thread.
  AheadRing(GzipDecoder& decoder, size_t count, size_t size)
      : decoder_(decoder),
        count_(count),
        size_(size),
        buffers_(std::make_unique_for_overwrite<uint8_t[]>(count * size)),
        lengths_(std::make_unique<size_t[]>(count)),
        helper_(&AheadRing::run, this) {}
  AheadRing(const AheadRing&) = delete;
  AheadRing& operator=(const AheadRing&) = delete;

  ~AheadRing() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    freed_.notify_one();
    helper_.join();
  }

  // The next filled buffer's bytes, handing back the one held; empty once
  // decoding has stopped and every byte was taken.
  std::string_view take() {
    std::unique_lock lock(mutex_);
    if (holding_) {
      holding_ = false;
      ++taken_;
      freed_.notify_one();
    }
    filled_.wait(lock, [this] { return filledCount_ > taken_ || done_; });
    if (filledCount_ == taken_) return {};
    const size_t i = taken_ % count_;
    holding_ = true;
    return {reinterpret_cast<const char*>(buffers_.get() + i * size_), lengths_[i]};
  }

  // Waits until the helper rests with every buffer filled, or has ended.
  // Until the reader takes a buffer again, the decoder is then its alone.
  void settle() const {
    std::unique_lock lock(mutex_);
    filled_.wait(lock, [this] { return done_ || filledCount_ - taken_ == count_; });
  }

 private:
  void run() {
    for (uint64_t n = 0;; ++n) {
      {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [this, n] { return stop_ || n - taken_ < count_; });
        if (stop_) return;
      }
      const size_t i = n % count_;
      lengths_[i] = decoder_.decode(buffers_.get() + i * size_, size_);
      const bool last = !decoder_.more();
      {
        std::lock_guard lock(mutex_);
        filledCount_ = n + 1;
        done_ = last;
      }
      filled_.notify_one();
      if (last) return;
    }
  }

  GzipDecoder& decoder_;
  const size_t count_;
  const size_t size_;
  std::unique_ptr<uint8_t[]> buffers_;
  std::unique_ptr<size_t[]> lengths_;
  mutable std::mutex mutex_;
  mutable std::condition_variable filled_;  // a buffer was filled, or decoding ended
  std::condition_variable freed_;           // a buffer was handed back, or stop
  uint64_t filledCount_ = 0;
  uint64_t taken_ = 0;  // buffers handed back
  bool holding_ = false;
  bool done_ = false;
  bool stop_ = false;
  std::thread helper_;  // last: it starts once everything above is there
};

bool isRegularFile(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

struct GzipReader::Stream {
  Stream(int fd, std::string path, const GzipBufferSizes& sizes)
      : decoder(fd, std::move(path), sizes.input), outputSize(sizes.output) {}

  GzipDecoder decoder;
  size_t outputSize;
  std::unique_ptr<uint8_t[]> output;  // when decoding on the reader's thread
  std::optional<AheadRing> ahead;     // after the decoder it uses, so it stops first
};

GzipReader::GzipReader(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
GzipReader::GzipReader(GzipReader&&) noexcept = default;
GzipReader& GzipReader::operator=(GzipReader&&) noexcept = default;
GzipReader::~GzipReader() = default;

Result<GzipReader> GzipReader::open(int fd, std::string path, GzipBufferSizes sizes) {
  assert(sizes.input > 0 && sizes.output > 0);
  auto stream = std::make_unique<Stream>(fd, std::move(path), sizes);
  if (Status st = stream->decoder.start(); !st) return fail(st.error());
  // A read from a pipe or a terminal may block for good, and the helper
  // could then not be joined on an early way out.
  if (sizes.ahead >= 2 && isRegularFile(fd)) {
    try {
      stream->ahead.emplace(stream->decoder, sizes.ahead, sizes.output);
    } catch (const std::system_error&) {
      // No thread to be had: decode on this one.
    }
  }
  if (!stream->ahead) stream->output = std::make_unique_for_overwrite<uint8_t[]>(sizes.output);
  return GzipReader(std::move(stream));
}

Result<std::string_view> GzipReader::next(size_t max) {
  assert(max > 0);
  if (pending_.empty() && !refill()) {
    if (const Error* failure = stream_->decoder.failure()) return fail(*failure);
    return std::string_view();
  }
  const size_t n = std::min(max, pending_.size());
  const std::string_view view = pending_.substr(0, n);
  pending_.remove_prefix(n);
  return view;
}

Status GzipReader::close() const {
  const Stream& s = *stream_;
  if (s.ahead) s.ahead->settle();
  if (s.decoder.decodingFailed()) return fail(*s.decoder.failure());
  return {};
}

// False once decoding has stopped and every decoded byte was taken.
bool GzipReader::refill() {
  Stream& s = *stream_;
  if (s.ahead) {
    pending_ = s.ahead->take();
    return !pending_.empty();
  }
  if (!s.decoder.more()) return false;
  const size_t n = s.decoder.decode(s.output.get(), s.outputSize);
  pending_ = std::string_view(reinterpret_cast<const char*>(s.output.get()), n);
  return n > 0;
}

}  // namespace strova
