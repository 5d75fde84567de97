#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sys/error.h"

struct inflate_state;

namespace strova {

/// Sizes of the compressed and decompressed buffers of a `GzipReader`.
struct GzipBufferSizes {
  size_t input = size_t{1} << 20;
  size_t output = size_t{256} << 10;
};

/// A gzip file (RFC 1952) read as one stream of decompressed bytes: one or
/// more members back to back, each header checked when reading reaches it
/// and each trailer (CRC-32, length) when its deflate data ends.
///
/// It decodes ahead of what the caller has taken. An error met while doing
/// so waits until the bytes decoded before it are used up, so damage that
/// lies beyond what a caller needs is never reported to it.
class GzipReader {
 public:
  /// Starts reading `fd` (not owned, read from its current offset) and
  /// checks the first member header. `path` names the file in read errors.
  /// Fails with "EOF" for an empty file, "unexpected EOF", "gzip: invalid
  /// header" or "read <path>: <reason>".
  [[nodiscard]] static Result<GzipReader> open(int fd, std::string path,
                                               GzipBufferSizes sizes = {});

  GzipReader(GzipReader&&) noexcept;
  GzipReader& operator=(GzipReader&&) noexcept;
  ~GzipReader();

  /// Takes up to `max` (> 0) decompressed bytes. The view points into the
  /// reader's buffer and is valid until the next call. It is empty only at
  /// the end of the stream. Errors are sticky.
  [[nodiscard]] Result<std::string_view> next(size_t max);

  /// Reports whether decoding met a problem in the deflate data or reading
  /// the file: success when what was decoded so far was sound, whether or
  /// not the end was reached. Trailer and later header checks are not
  /// repeated.
  [[nodiscard]] Status close() const;

 private:
  enum class Phase { kDeflate, kEnd, kFailed };

  GzipReader(int fd, std::string path, GzipBufferSizes sizes);

  void fill();
  void inflateStep();
  void endMember();
  Result<bool> readMemberHeader();
  Status skipString(uint32_t& crc);
  Status readExact(uint8_t* dst, size_t n, uint32_t* crc = nullptr);
  Status skipExact(size_t n, uint32_t& crc);
  Result<size_t> readInput(uint8_t* dst, size_t n);
  Status refill();
  void failWith(Error error, bool decoding);
  [[nodiscard]] Error corruptInput() const;

  int fd_;
  std::string path_;
  std::unique_ptr<inflate_state> inflate_;
  std::unique_ptr<uint8_t[]> in_;
  size_t inSize_;
  std::unique_ptr<uint8_t[]> out_;
  size_t outSize_;
  size_t outPos_ = 0;
  size_t outEnd_ = 0;
  uint64_t fileRead_ = 0;  // bytes read from the file so far
  bool fileEnded_ = false;
  // Whole bytes the inflater had buffered past the end of a member's
  // deflate data: the start of its trailer.
  uint8_t spill_[8] = {};
  size_t spillPos_ = 0;
  size_t spillLen_ = 0;
  uint32_t crc_ = 0;
  uint32_t isize_ = 0;
  Phase phase_ = Phase::kDeflate;
  std::optional<Error> error_;
  bool decodingError_ = false;
};

}  // namespace strova
