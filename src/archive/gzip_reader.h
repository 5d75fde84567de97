#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace strova {

/// Buffers of a `GzipReader`.
struct GzipBufferSizes {
  size_t input = size_t{1} << 20;     ///< bytes of one read from the file
  size_t output = size_t{256} << 10;  ///< bytes of one decoded buffer
  /// Decoded buffers that a helper thread keeps filled ahead of the caller;
  /// below 2, or for a file that is not a regular file, the caller's own
  /// thread decodes into a single buffer when it runs out.
  size_t ahead = 0;
};

/// A gzip file (RFC 1952) read as one stream of decompressed bytes: one or
/// more members back to back, each header checked when reading reaches it
/// and each trailer (CRC-32, length) when its deflate data ends.
///
/// It decodes ahead of what the caller has taken, by at most the decoded
/// buffers it has. An error met while doing so waits until the bytes
/// decoded before it are used up, so damage that lies beyond what a caller
/// needs is never reported to it. A helper thread, when there is one, is
/// stopped and joined when the reader is destroyed.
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
  /// not the end was reached. With a helper thread, "so far" is once it has
  /// filled every buffer or stopped. Trailer and later header checks are
  /// not repeated.
  [[nodiscard]] Status close() const;

 private:
  struct Stream;
  explicit GzipReader(std::unique_ptr<Stream> stream);

  bool refill();

  std::unique_ptr<Stream> stream_;
  std::string_view pending_;  // decoded bytes not yet taken
};

}  // namespace strova
