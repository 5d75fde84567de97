#include "buildinfo/quote.h"

#include "buildinfo/utf8.h"

namespace strova {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHexEscape(std::string& out, char prefix, unsigned value, int digits) {
  out.push_back('\\');
  out.push_back(prefix);
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out.push_back(kHex[(value >> shift) & 0xF]);
}

// Appends one ASCII byte or any byte that stands alone, escaped where it
// would not read plainly; `quote` is the delimiter in use.
void appendByte(std::string& out, char c, char quote) {
  const auto u = static_cast<unsigned char>(c);
  // The delimiter and the backslash are tested before the printable range because both are
  // printable and would otherwise pass through plain; in quoteChar a double quote stays unescaped.
  if (c == quote || c == '\\') {
    out.push_back('\\');
    out.push_back(c);
    return;
  }
  if (u >= 0x20 && u < 0x7F) {
    out.push_back(c);
    return;
  }
  static constexpr std::string_view kShort = "\a\b\f\n\r\t\v";
  static constexpr std::string_view kShortNames = "abfnrtv";
  // kShort and kShortNames match position for position; NUL is not in kShort, so it falls through
  // to "\x00", as does DEL (0x7F).
  if (size_t i = kShort.find(c); i != std::string_view::npos) {
    out.push_back('\\');
    out.push_back(kShortNames[i]);
    return;
  }
  appendHexEscape(out, 'x', u, 2);
}

}  // namespace

std::string quoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const size_t length = utf8SequenceLength(text);
    if (length > 1) {
      const char32_t cp = utf8Decode(text.substr(0, length));
      if (cp < 0xA0) {
        appendHexEscape(out, 'u', cp, 4);
      } else {
        out.append(text.substr(0, length));
      }
      text.remove_prefix(length);
      continue;
    }
    appendByte(out, text[0], '"');
    text.remove_prefix(1);
  }
  out.push_back('"');
  return out;
}

std::string quoteChar(char c) {
  std::string out = "'";
  appendByte(out, c, '\'');
  out.push_back('\'');
  return out;
}

}  // namespace strova
