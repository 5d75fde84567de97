/*
 * Renders text and single bytes for messages so that each non-printable character shows as an
 * escape. quoted walks the text one UTF-8 sequence at a time and uses isPrintable to choose which
 * characters stay as written. appendEscaped and appendHex write the rest.
 */
#include "sys/quote.h"

#include <algorithm>
#include <cstdint>

#include "sys/utf8.h"

namespace strova {
namespace {

struct RuneRange {
  char32_t lo;
  char32_t hi;
};

// Searched by hi with lower_bound, so the ranges must be sorted and must not overlap.
constexpr RuneRange kPrintableAbove0xFF[] = {
#include "sys/printable_ranges.inc"
};

// Appends "\\" and `prefix`, then `digits` lower-case hex digits of `value`.
void appendHex(std::string& out, char prefix, uint32_t value, int digits) {
  out.push_back('\\');
  out.push_back(prefix);
  // Digits go most significant first: value 0x7 with 2 digits gives \x07.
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
  // lower_bound finds the first range whose hi is at or above rune. The rune is printable only
  // when that range also starts at or below it.
  const auto* it = std::ranges::lower_bound(kPrintableAbove0xFF, rune, {}, &RuneRange::hi);
  return it != std::end(kPrintableAbove0xFF) && it->lo <= rune;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const size_t width = utf8SequenceLength(text);
    if (width == 0) {
      // An invalid byte is escaped on its own, and decoding resumes at the next byte, so a lone
      // 0xFF gives \xff.
      appendHex(out, 'x', static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    const char32_t rune = utf8Decode(text.substr(0, width));
    if (rune == '"' || rune == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(rune));
    } else if (isPrintable(rune)) {
      out.append(text.substr(0, width));
    } else {
      appendEscaped(out, rune);
    }
    text.remove_prefix(width);
  }
  out.push_back('"');
  return out;
}

std::string quoteChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  std::string out = "'";
  if (c == '\'' || c == '\\') {
    out.push_back('\\');
    out.push_back(c);
  } else if (byte < 0x80) {
    if (isPrintable(byte)) {
      out.push_back(c);
    } else {
      appendEscaped(out, byte);
    }
  } else {
    // A byte from 0x80 up is never a whole UTF-8 character, so it always goes to hex: 0xE9 gives
    // '\xe9'.
    appendHex(out, 'x', byte, 2);
  }
  out.push_back('\'');
  return out;
}

}  // namespace strova
