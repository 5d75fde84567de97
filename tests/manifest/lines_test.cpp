/*
 * Tests LineReader and trimSpace. LineReader splits text on "\n" and drops the single "\r" that
 * ends a line, even without a following "\n". It gives no empty last line after a final break,
 * keeps NUL bytes, and counts every line it returns. A line longer than kMaxLineBytes yields an
 * error naming its line number. trimSpace strips UTF-8 white-space characters from both ends and
 * leaves invalid or non-white-space bytes in place.
 */
#include "manifest/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strova {
namespace {

// Calls next() until it holds an empty optional, which marks the end of the text. An error fails
// the check and also ends the loop. After each line, line() must equal the number of lines read so
// far.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  LineReader lines(text);
  for (;;) {
    auto line = lines.next();
    EXPECT_TRUE(line.has_value()) << line.error().message();
    if (!line || !*line) break;
    out.emplace_back(**line);
    EXPECT_EQ(lines.line(), static_cast<int64_t>(out.size()));
  }
  return out;
}

TEST(LineReader, Splits) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string text;
    Lines want;
  };
  // Only the one "\r" just before a line end goes, so "a\r\r\n" keeps one "\r", and a "\r" inside
  // a line stays.
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r", {"a"}},
      {"\r", {""}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\n", {"a\rb"}},
      {"\r\n\r\nx", {"", "", "x"}},
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(splitLines(c.text), c.want) << c.text;
}

TEST(LineReader, TooLongNamesItsLine) {
  // The error names the line that was too long, counting every line before.
  std::string text = "a\n\n" + std::string(kMaxLineBytes + 1, 'x');
  LineReader lines(text);
  ASSERT_TRUE(lines.next().has_value());
  ASSERT_TRUE(lines.next().has_value());
  auto line = lines.next();
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().message(), "manifest line 3: token too long");
}

TEST(TrimSpace, EveryWhiteSpaceCharacterAtBothEnds) {
  // Each entry is one white-space character of one to three UTF-8 bytes.
  const char* spaces[] = {
      "\t",           "\n",           "\v",
      "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
      "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80",
  };
  for (const char* ws : spaces) {
    const std::string s = ws;
    // With s = " ", "  a b  " trims to "a b": repeated characters go at both ends, and the one
    // between the letters stays.
    EXPECT_EQ(trimSpace(s + s + "a" + s + "b" + s + s), "a" + s + "b") << s;
  }
}

TEST(TrimSpace, KeepsWhatIsNotWhiteSpace) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Spaces around a stray 0xFF byte are trimmed, but the byte itself stays; NUL is not white
  // space.
  const Case cases[] = {
      {"", ""},
      {" \t ", ""},
      {"x", "x"},
      // Neighbours of white-space characters, and invalid sequences.
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B
      {"\xC2\xA1x\xC2\xA1", "\xC2\xA1x\xC2\xA1"},                  // U+00A1
      {"\x85x\xA0", "\x85x\xA0"},                                  // lone continuation bytes
      {"\xC2x\xC2", "\xC2x\xC2"},                                  // truncated sequences
      {"\xE2\x80x\xE2\x80", "\xE2\x80x\xE2\x80"},
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},  // overlong blank
      {"\x1C\x1Fx\x1C\x1F", "\x1C\x1Fx\x1C\x1F"},  // separators, not White_Space
      {" \xFF ", "\xFF"},
      {std::string("\0a\0", 3), std::string("\0a\0", 3)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(trimSpace(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace strova
