#include "cli/quote.h"

#include <algorithm>
#include <cstdint>

namespace strova {
namespace {

struct RuneRange {
  char32_t lo;
  char32_t hi;
};

constexpr RuneRange kPrintableAbove0xFF[] = {
#include "cli/printable_ranges.inc"
};

struct Decoded {
  char32_t rune;
  size_t width;  ///< 0 when the bytes are no valid UTF-8 sequence
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
Decoded decodeRune(std::string_view s) {
  const auto byte = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  size_t width = 0;
  char32_t rune = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // Starting at 0xC2 excludes the lead bytes 0xC0 and 0xC1, whose two-byte forms would be
  // overlong.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2, rune = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3, rune = b0 & 0x0Fu;
    // Narrowing the second byte's range rejects overlong three-byte forms after 0xE0 and the
    // surrogates U+D800 to U+DFFF after 0xED.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4, rune = b0 & 0x07u;
    // After 0xF0 the second byte must be at least 0x90 to avoid overlong forms, and after 0xF4 at
    // most 0x8F to stay within U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 0};
  }
  if (s.size() < width) return {0, 0};
  for (size_t i = 1; i < width; ++i) {
    const unsigned char b = byte(i);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {0, 0};
    // For the bytes C3 A9, the rune starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9 with
    // width 2.
    rune = (rune << 6) | (b & 0x3Fu);
  }
  return {rune, width};
}

// Appends "\\" and `prefix`, then `digits` lower-case hex digits of `value`.
void appendHex(std::string& out, char prefix, uint32_t value, int digits) {
  out.push_back('\\');
  out.push_back(prefix);
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out.push_back("0123456789abcdef"[(value >> shift) & 0xFu]);
}

void appendEscaped(std::string& out, char32_t rune) {
  switch (rune) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  const auto value = static_cast<uint32_t>(rune);
  if (rune < 0x20 || rune == 0x7F) {
    appendHex(out, 'x', value, 2);
  } else if (rune < 0x10000) {
    appendHex(out, 'u', value, 4);
  } else {
    appendHex(out, 'U', value, 8);
  }
}

}  // namespace

bool isPrintable(char32_t rune) {
  if (rune <= 0xFF) return (rune >= 0x20 && rune <= 0x7E) || (rune >= 0xA1 && rune != 0xAD);
  // lower_bound on hi finds the first range ending at or after the rune, so the table must be
  // sorted in ascending order; the rune is printable only if that range also starts at or below
  // it.
  const auto* it = std::ranges::lower_bound(kPrintableAbove0xFF, rune, {}, &RuneRange::hi);
  return it != std::end(kPrintableAbove0xFF) && it->lo <= rune;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const Decoded d = decodeRune(text);
    if (d.width == 0) {
      // Only the offending byte is consumed, so valid text right after a bad byte still decodes
      // normally.
      appendHex(out, 'x', static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    if (d.rune == '"' || d.rune == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(d.rune));
    } else if (isPrintable(d.rune)) {
      out.append(text.substr(0, d.width));
    } else {
      appendEscaped(out, d.rune);
    }
    text.remove_prefix(d.width);
  }
  out.push_back('"');
  return out;
}

}  // namespace strova
