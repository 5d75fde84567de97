/*
 * Checks parseTimestamp on accepted texts and on impossible or malformed ones, and timeError's
 * quoting. Each failure reads "parsing time", the quoted input and a reason naming the field; when
 * a field cannot be read, the reason quotes the input left from that point.
 */
#include "buildinfo/timestamp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strova {
namespace {

TEST(ParseTimestamp, ValidForms) {
  struct Case {
    std::string text;
    Timestamp want;
  };
  // The hour may have one digit, and -00:00 is offset 0. The fraction keeps nine digits and drops
  // the rest without rounding, so .1234567891 gives 123456789. The last field is the offset in
  // minutes: +02:00 gives 120, -01:30 gives -90.
  const std::vector<Case> cases = {
      {"2024-02-29T23:59:59Z", {2024, 2, 29, 23, 59, 59, 0, 0}},
      {"2000-02-29T00:00:00Z", {2000, 2, 29, 0, 0, 0, 0, 0}},
      {"0000-01-01T00:00:00Z", {0, 1, 1, 0, 0, 0, 0, 0}},
      {"2023-12-31T7:05:09+02:00", {2023, 12, 31, 7, 5, 9, 0, 120}},
      {"2023-06-30T07:05:09.5-01:30", {2023, 6, 30, 7, 5, 9, 500'000'000, -90}},
      {"2023-06-01T07:05:09.000000001Z", {2023, 6, 1, 7, 5, 9, 1, 0}},
      {"2023-06-01T07:05:09.1234567891Z", {2023, 6, 1, 7, 5, 9, 123'456'789, 0}},
      {"2023-06-01T07:05:09-00:00", {2023, 6, 1, 7, 5, 9, 0, 0}},
  };
  for (const Case& c : cases) {
    Result<Timestamp> t = parseTimestamp(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message();
    EXPECT_EQ(*t, c.want) << c.text;
  }
}

TEST(ParseTimestamp, ImpossibleOrMalformed) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // 2000 is a leap year and 1900 is not. The hour reads at most two digits, so "123" leaves "3"
  // where ':' was expected, while minutes need exactly two. Offsets must be a sign, two digits,
  // ':' and two digits, and text after a complete timestamp is extra.
  const std::vector<Case> cases = {
      {"2023-02-29T00:00:00Z", "day out of range"},
      {"1900-02-29T00:00:00Z", "day out of range"},
      {"2023-04-31T00:00:00Z", "day out of range"},
      {"2023-01-00T00:00:00Z", "day out of range"},
      {"2023-13-01T00:00:00Z", "month out of range"},
      {"2023-00-01T00:00:00Z", "month out of range"},
      {"2023-01-01T24:00:00Z", "hour out of range"},
      {"2023-01-01T23:60:00Z", "minute out of range"},
      {"2023-01-01T23:59:60Z", "second out of range"},
      {"2023-01-01T00:00:00+24:00", "offset hours out of range"},
      {"2023-01-01T00:00:00-05:60", "offset minutes out of range"},
      {"", R"(cannot parse "" as year)"},
      {"23-01-01T00:00:00Z", R"(cannot parse "23-01-01T00:00:00Z" as year)"},
      {"2023-1-01T00:00:00Z", R"(cannot parse "1-01T00:00:00Z" as month)"},
      {"2023/01/01T00:00:00Z", R"(cannot parse "/01/01T00:00:00Z" as "-")"},
      {"2023-01-01", R"(cannot parse "" as "T")"},
      {"2023-01-01t00:00:00Z", R"(cannot parse "t00:00:00Z" as "T")"},
      {"2023-01-01 00:00:00Z", R"(cannot parse " 00:00:00Z" as "T")"},
      {"2023-01-01T123:00:00Z", R"(cannot parse "3:00:00Z" as ":")"},
      {"2023-01-01T00:0:00Z", R"(cannot parse "0:00Z" as minute)"},
      {"2023-01-01T00:00:00", R"(cannot parse "" as "Z" or an offset)"},
      {"2023-01-01T00:00:00z", R"(cannot parse "z" as "Z" or an offset)"},
      {"2023-01-01T00:00:00.Z", R"(cannot parse "Z" as fraction of a second)"},
      {"2023-01-01T00:00:00,5Z", R"(cannot parse ",5Z" as "Z" or an offset)"},
      {"2023-01-01T00:00:00+0100", R"(cannot parse "00" as ":")"},
      {"2023-01-01T00:00:00+1:00", R"(cannot parse "1:00" as offset hours)"},
      {"2023-01-01T00:00:00Z ", R"(extra text: " ")"},
      {"2023-01-01T00:00:00+01:00:00", R"(extra text: ":00")"},
  };
  for (const Case& c : cases) {
    Result<Timestamp> t = parseTimestamp(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().message(), "parsing time \"" + c.text + "\": " + c.reason) << c.text;
  }
}

TEST(TimeError, QuotesTheTextWithEscapes) {
  // Quotes and backslashes get a backslash and newline becomes \n. A control byte or a byte that
  // is not valid UTF-8 becomes a lowercase \x escape, while a valid multibyte character is kept as
  // it is.
  EXPECT_EQ(timeError("a\"b\\c\n\x01\xFF\xC3\xA9", "r").message(),
            R"(parsing time "a\"b\\c\n\x01\xff)"
            "\xC3\xA9"
            R"(": r)");
}

}  // namespace
}  // namespace strova
