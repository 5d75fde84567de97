#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace strova {

/// What the tar layer yields for each entry.
struct Header {
  std::string name;      ///< as stored, after the prefix, pax and long-name rules
  char typeflag = '0';   ///< as stored; an old NUL flag arrives as '0' or '5'
  int64_t mode = 0;      ///< the mode field as stored
  int64_t size = 0;      ///< size as stored or from pax (a sparse file's expanded size)
  std::string linkname;  ///< link target, unused by the deployment
};

/// Where a pass decompresses. Either way every entry, byte and error
/// arrives at the same point; only the speed differs, and how far ahead
/// of the caller `closeGzip` has seen.
enum class Decoding {
  kAhead,   ///< on a helper thread, a few buffers ahead of the caller, for
            ///< an archive of more than one read
  kInline,  ///< on the caller's thread, a buffer at a time as it runs out
};

/// One pass over an archive file: the open file, the gzip layer over it and
/// the tar layer over that. It reads front to back only and owns all three;
/// the file is closed (and a helper thread joined) when the pass is
/// destroyed.
class ArchivePass {
 public:
  /// Opens `path` read-only and reads the first gzip member header.
  /// Fails with "open <path>: <reason>" or the gzip layer's error.
  [[nodiscard]] static Result<ArchivePass> open(std::string_view path,
                                                Decoding decoding = Decoding::kAhead);

  ArchivePass(ArchivePass&&) noexcept;
  ArchivePass& operator=(ArchivePass&&) noexcept;
  ~ArchivePass();

  /// Moves to the next entry, discarding what is left of the current one.
  /// Returns the entry's header (valid until the next call), nullptr at the
  /// end of the archive, or an error. The end and errors are sticky.
  [[nodiscard]] Result<const Header*> next();

  /// Copies up to `buffer.size()` bytes of the current entry's content.
  /// Returns 0 once the content is exhausted.
  [[nodiscard]] Result<size_t> read(std::span<char> buffer);

  /// The next run of the current entry's content, straight from the
  /// decompressed data without a copy; empty once the content is exhausted.
  /// The view is valid until the next call on this pass.
  [[nodiscard]] Result<std::string_view> readChunk();

  /// Closing the gzip layer: success when the deflate data decoded so far
  /// was sound, whether or not its end was reached; otherwise the error
  /// decoding met. Trailer checks are not repeated.
  [[nodiscard]] Status closeGzip();

 private:
  struct Impl;
  explicit ArchivePass(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// Reads the first top-level member named exactly `name` whole. Returns its
/// bytes, nullopt when the archive ends without such a member, or the first
/// error met. Nothing after the member is read beyond one decoded buffer.
[[nodiscard]] Result<std::optional<std::string>> findMember(std::string_view path,
                                                            std::string_view name);

}  // namespace strova
