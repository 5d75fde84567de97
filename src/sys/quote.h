#pragma once

#include <string>
#include <string_view>

namespace strova {

/// True for a printable character: the ASCII space and the letters, marks,
/// numbers, punctuation and symbols of Unicode.
[[nodiscard]] bool isPrintable(char32_t rune);

/// `text` between double quotes. Double quotes and backslashes get a
/// backslash; non-printable characters are written as \a \b \f \n \r \t \v,
/// \xNN (other controls and bytes that are not valid UTF-8), \uNNNN or
/// \UNNNNNNNN; printable characters stay as they are.
[[nodiscard]] std::string quoted(std::string_view text);

/// One byte between single quotes: 'x', '\'', '\\', '\n', or '\xNN' for a
/// byte that is not printable ASCII.
[[nodiscard]] std::string quoteChar(char c);

}  // namespace strova
