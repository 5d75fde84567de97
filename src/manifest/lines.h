#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "sys/error.h"

namespace strova {

/// The most bytes a manifest line may hold before its "\n" (a "\r" there
/// counts among them).
inline constexpr size_t kMaxLineBytes = 65535;

/// Splits a text into lines at every "\n". A "\r" before the "\n", or at the
/// end of a last line without one, goes with the line end; a final "\n"
/// begins no further line, and an empty text has no lines.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  /// The next line without its line end, nullopt after the last one, or an
  /// error ending in "token too long" for a line over kMaxLineBytes.
  [[nodiscard]] Result<std::optional<std::string_view>> next();

  /// The number of the line `next` returned last, counted from 1.
  [[nodiscard]] int64_t line() const { return line_; }

 private:
  std::string_view rest_;
  int64_t line_ = 0;
};

/// `text` without the Unicode White_Space characters at either end, read as
/// UTF-8; bytes that are not valid UTF-8 are not white space.
[[nodiscard]] std::string_view trimSpace(std::string_view text);

}  // namespace strova
