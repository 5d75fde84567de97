#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace strova {

/// The length of the well-formed UTF-8 sequence at the start of `bytes`
/// (1 to 4), or 0 when it does not start with one (surrogates and overlong
/// forms are not well-formed).
[[nodiscard]] size_t utf8SequenceLength(std::string_view bytes);

/// The code point of a well-formed sequence of `utf8SequenceLength` bytes.
[[nodiscard]] char32_t utf8Decode(std::string_view sequence);

/// Appends the UTF-8 form of the scalar value `cp` to `out`.
void appendUtf8(std::string& out, char32_t cp);

inline constexpr char32_t kReplacementChar = 0xFFFD;

}  // namespace strova
