#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sys/error.h"

struct inflate_state;

namespace strova {

/// The decoding half of a gzip reader: reads the file and inflates its
/// members (RFC 1952) back to back into buffers the caller hands it, checking
/// each header when reading reaches it and each trailer when its deflate
/// data ends. It is used by one thread at a time.
class GzipDecoder {
 public:
  /// Reads `fd` (not owned) from its current offset in reads of up to
  /// `inputSize` (> 0) bytes; `path` names the file in read errors.
  GzipDecoder(int fd, std::string path, size_t inputSize);
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;
  ~GzipDecoder();

  /// Reads and checks the first member header. Fails with "EOF" for an
  /// empty file, "unexpected EOF", "gzip: invalid header" or
  /// "read <path>: <reason>".
  [[nodiscard]] Status start();

  /// Decodes into `out` until `size` bytes are there or decoding stops (the
  /// end of the stream or a failure). Returns the bytes written.
  [[nodiscard]] size_t decode(uint8_t* out, size_t size);

  /// False once decoding has stopped; `failure` then says why, if it failed.
  [[nodiscard]] bool more() const { return phase_ == Phase::kDeflate; }
  /// The error that stopped decoding, or nullptr.
  [[nodiscard]] const Error* failure() const { return error_ ? &*error_ : nullptr; }
  /// True when the failure lies in the deflate data or in reading the file,
  /// not in a trailer or a later member header.
  [[nodiscard]] bool decodingFailed() const { return error_ && decodingError_; }

 private:
  enum class Phase { kDeflate, kEnd, kFailed };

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
  // The caller's buffer during decode().
  uint8_t* out_ = nullptr;
  size_t outSize_ = 0;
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
