#pragma once

#include <string>
#include <string_view>

namespace strova {

/// `text` between double quotes with backslash escapes: \" and \\, the
/// short escapes (\n, \t ...), \xNN for other control bytes and for bytes
/// that are not valid UTF-8, \u00NN for C1 controls. Other UTF-8 is kept.
[[nodiscard]] std::string quoteText(std::string_view text);

/// One byte between single quotes for a message: 'x', '\'', '\\', '\n',
/// or '\xNN' for a byte that is not printable ASCII.
[[nodiscard]] std::string quoteChar(char c);

}  // namespace strova
