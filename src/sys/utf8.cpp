/*
 * Checks, decodes and encodes UTF-8. utf8SequenceLength validates the sequence at the start of a
 * text, and utf8Decode must get exactly a sequence of the length it reported.
 */
#include "sys/utf8.h"

namespace strova {

namespace {

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The bounds of the second byte after each lead byte (RFC 3629, section 4).
struct Lead {
  size_t length;
  unsigned char secondLow;
  unsigned char secondHigh;
};

Lead leadOf(unsigned char c) {
  if (c < 0x80) return {1, 0, 0};
  // Bytes 0x80 to 0xC1 lead nothing: they are continuation bytes or leads of overlong two-byte
  // forms. The narrower second-byte bounds below exclude overlong three- and four-byte forms
  // (0xE0), surrogates (0xED) and values above 0x10FFFF (0xF4).
  if (c < 0xC2) return {0, 0, 0};
  if (c < 0xE0) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c < 0xF0) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c < 0xF4) return {4, 0x80, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

size_t utf8SequenceLength(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const Lead lead = leadOf(static_cast<unsigned char>(bytes[0]));
  if (lead.length <= 1) return lead.length;
  if (bytes.size() < lead.length) return 0;
  const auto second = static_cast<unsigned char>(bytes[1]);
  if (second < lead.secondLow || second > lead.secondHigh) return 0;
  for (size_t i = 2; i < lead.length; ++i) {
    if (!isContinuation(static_cast<unsigned char>(bytes[i]))) return 0;
  }
  return lead.length;
}

char32_t utf8Decode(std::string_view sequence) {
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // Example: for C3 A9 the lead keeps 0x03, then (0x03 << 6) | 0x29 gives U+00E9.
  char32_t cp = static_cast<unsigned char>(sequence[0]) & kLeadMask[sequence.size()];
  for (size_t i = 1; i < sequence.size(); ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  }
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  auto put = [&out](char32_t byte) { out.push_back(static_cast<char>(byte)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    // Example: U+00E9 encodes back as 0xC0 | 0x03 = C3, then 0x80 | 0x29 = A9.
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

}  // namespace strova
