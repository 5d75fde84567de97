/*
 * Checks how strings and single characters are quoted for messages: printable UTF-8 stays as it
 * is, and everything else becomes a C-style escape.
 */
#include "sys/quote.h"

#include <gtest/gtest.h>

namespace strova {
namespace {

TEST(Quoted, EscapesWhatIsNotPrintable) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"", R"("")"},
      {"root", R"("root")"},
      {"a b~", R"("a b~")"},
      {"\"\\", R"("\"\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x00\x1b\x7f"sv, R"("\x00\x1b\x7f")"},
      {"é日本😀", "\"é日本😀\""},
      // C1 control, no-break space, soft hyphen, zero-width space, line
      // separator, unassigned, private use above the BMP.
      {"\u0085\u00a0\u00ad\u200b\u2028\U000E0000\U000F0000",
       R"("\u0085\u00a0\u00ad\u200b\u2028\U000e0000\U000f0000")"},
      // Bytes that are no UTF-8: stray continuation, truncated sequence,
      // overlong form, surrogate, beyond U+10FFFF.
      {"\x80", R"("\x80")"},
      {"\xe6\x97x", R"("\xe6\x97x")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quoted(c.in), c.want) << c.want;
}

TEST(IsPrintable, RangeEdges) {
  // Each range edge is checked from both sides.
  EXPECT_FALSE(isPrintable(0x1F));
  EXPECT_TRUE(isPrintable(0x20));
  EXPECT_FALSE(isPrintable(0xA0));
  EXPECT_TRUE(isPrintable(0xA1));
  EXPECT_TRUE(isPrintable(0xFF));
  EXPECT_TRUE(isPrintable(0x100));
  EXPECT_TRUE(isPrintable(0x377));
  EXPECT_FALSE(isPrintable(0x378));
  EXPECT_TRUE(isPrintable(0x3134A));
  EXPECT_FALSE(isPrintable(0x3134B));
  EXPECT_TRUE(isPrintable(0xE0100));
  EXPECT_FALSE(isPrintable(0x10FFFF));
}

TEST(QuoteChar, EscapesWhatDoesNotReadPlainly) {
  // Single-character quoting escapes the single quote but not the double quote, and turns any byte
  // from 0x7F up into \x, since one byte alone is no UTF-8 character. quoted does the reverse for
  // the two quotes.
  EXPECT_EQ(quoteChar('x'), "'x'");
  EXPECT_EQ(quoteChar('"'), "'\"'");
  EXPECT_EQ(quoteChar('\''), R"('\'')");
  EXPECT_EQ(quoteChar('\\'), R"('\\')");
  EXPECT_EQ(quoteChar('\r'), R"('\r')");
  EXPECT_EQ(quoteChar('\x7F'), R"('\x7f')");
  EXPECT_EQ(quoteChar('\xC3'), R"('\xc3')");
  EXPECT_EQ(quoted("it's \"é\"\t\xC2\x85\xE2\x82"),
            "\"it's \\\"\xC3\xA9\\\"\\t\\u0085\\xe2\\x82\"");
}

}  // namespace
}  // namespace strova
