/*
 * Tests the tar field parsers and header block checks. It covers numeric header fields in octal
 * and base-256, decimal and pax time strings, single pax records and whole record sets, GNU sparse
 * maps in comma and line form, the ordering rules for sparse entries, and how a Block picks its
 * format from its magic and checksum. Each test is a table of inputs with the value or failure
 * expected.
 */
#include "archive/tar_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "archive/tar_format.h"
#include "archive_fixtures.h"
#include "fixtures.h"

namespace strova::tar {
namespace {

using namespace std::string_literals;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(FieldParser, NumericFields) {
  struct Case {
    std::string field;
    int64_t value;  // when it reads
    bool ok;
  };
  // Octal fields may have leading and trailing blanks, stop at the first NUL and read as 0 when
  // all blank or NUL. A blank between digits, an 8 or a sign fails. A first byte of 0x80 marks
  // base-256 with the other bytes big-endian, so ending in 0x01 0x02 gives 0x0102. All 0xff bytes
  // give -1, and anything outside int64_t fails.
  const Case cases[] = {
      {"0000644\0"s, 0644, true},
      {" 644 \0"s, 0644, true},
      {"\0\0\0\0"s, 0, true},
      {"        "s, 0, true},
      {"17\0garbage"s, 017, true},
      {"777777777777777777777"s, kMax, true},
      {"1000000000000000000000"s, 0, false},  // 2^63
      {"12 34\0"s, 0, false},
      {"0008\0"s, 0, false},
      {"-1\0"s, 0, false},
      {"\x80\0\0\0\0\0\0\0\0\0\x01\x02"s, 0x0102, true},
      {"\x80\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"s, 0, false},  // beyond 64 bits
      {"\x80\0\0\0\x7f\xff\xff\xff\xff\xff\xff\xff"s, kMax, true},
      {"\x80\0\0\0\x80\0\0\0\0\0\0\0"s, 0, false},  // 2^63
      {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"s, -1, true},
      {"\xff\xff\xff\xff\x80\0\0\0\0\0\0\0"s, kMin, true},
      {"\xc0\0\0\0\0\0\0\0\0\0\0\0"s, 0, false},  // below -2^63
  };
  for (const Case& c : cases) {
    FieldParser p;
    int64_t value = p.numeric(c.field);
    EXPECT_EQ(p.failed(), !c.ok) << ::testing::PrintToString(c.field);
    if (c.ok) {
      EXPECT_EQ(value, c.value) << ::testing::PrintToString(c.field);
    }
  }
}

TEST(FieldParser, RemembersTheFirstFailure) {
  FieldParser p;
  (void)p.octal("x");
  EXPECT_EQ(p.octal("17"), 017);
  EXPECT_TRUE(p.failed());
}

TEST(TarFields, DecimalsAndTimes) {
  EXPECT_EQ(parseDecimal("42"), 42);
  EXPECT_EQ(parseDecimal("+42"), 42);
  EXPECT_EQ(parseDecimal("-42"), -42);
  EXPECT_EQ(parseDecimal("-9223372036854775808"), kMin);
  EXPECT_EQ(parseDecimal("9223372036854775807"), kMax);
  // Only an optional sign followed by digits is accepted. Values outside int64_t fail rather than
  // saturate.
  for (std::string_view bad : {"", "+", "-", "9223372036854775808", "4 2", "0x10", "+-1", "1e3"}) {
    EXPECT_EQ(parseDecimal(bad), std::nullopt) << bad;
  }
  // The fraction is checked for digits and then dropped, so -1.5 gives -1 and a trailing dot is
  // allowed; a fraction with no seconds before it is not.
  EXPECT_EQ(parsePaxTime("1350244992.023960108"), 1350244992);
  EXPECT_EQ(parsePaxTime("-1.5"), -1);
  EXPECT_EQ(parsePaxTime("7."), 7);
  for (std::string_view bad : {"", ".5", "1.5x", "1.-5", "a"}) {
    EXPECT_EQ(parsePaxTime(bad), std::nullopt) << bad;
  }
}

TEST(TarFields, PaxRecords) {
  struct Case {
    std::string input;
    std::string key;  // empty: malformed
    std::string value;
    std::string rest;
  };
  // A record's length counts the whole record, including its own digits, the blank and the
  // newline: "6 k=v\n" is 6 bytes. Only the first record is taken, and input is left just after
  // it. A value may hold "=" and, except for path, a NUL; a NUL in the key is refused.
  const Case cases[] = {
      {"6 k=v\n", "k", "v", ""},
      {"19 path=/etc/hosts\n19 path=/etc/hosts\n", "path", "/etc/hosts", "19 path=/etc/hosts\n"},
      {"12 key=a=b=\n", "key", "a=b=", ""},
      {"07 k=v\n", "k", "v", ""},
      {"0000000000000000000000000000000030 mtime=1432668921.098285006\n", "", "", ""},
      {"16 linkpath=\xe2\x80\x8b\n", "linkpath", "\xe2\x80\x8b", ""},
      {"16 a=b\n", "", "", ""},  // longer than what is left
      {"6 k=v", "", "", ""},     // shorter than its length
      {"6 k=vX", "", "", ""},    // no newline where the length ends
      {"4 k=\n", "", "", ""},    // length below the least possible
      {"6 kv \n", "", "", ""},   // no "="
      {"6 =vv\n", "", "", ""},   // empty key
      {"x k=v\n", "", "", ""},   // length not a number
      {"-6 k=v\n", "", "", ""},  // negative length
      {"6k=v\n", "", "", ""},    // no blank
      {strova::testing::paxRecord("path", "a\0b"s), "", "", ""},
      {strova::testing::paxRecord("k\0y"s, "v"), "", "", ""},
      {strova::testing::paxRecord("k", "a\0b"s), "k", "a\0b"s, ""},
  };
  for (const Case& c : cases) {
    std::string_view input = c.input;
    std::optional<PaxRecord> record = takePaxRecord(input);
    if (c.key.empty()) {
      EXPECT_EQ(record.has_value(), false) << ::testing::PrintToString(c.input);
      continue;
    }
    ASSERT_TRUE(record) << ::testing::PrintToString(c.input);
    EXPECT_EQ(record->key, c.key);
    EXPECT_EQ(record->value, c.value);
    EXPECT_EQ(input, c.rest);
  }
}

TEST(TarFields, PaxRecordSetsKeepTheLastValueAndTheOldSparseMap) {
  using strova::testing::paxRecord;
  PaxRecords records;
  // The stale linkpath comes back empty, so the parse starts from empty fields rather than keeping
  // earlier values.
  records.linkpath = "stale";
  ASSERT_TRUE(parsePaxRecords(
      paxRecord("path", "a") + paxRecord("path", "b") + paxRecord("size", "12") +
          paxRecord("size", "") + paxRecord("SCHILY.xattr.user.x", "y") +
          paxRecord("GNU.sparse.offset", "0") + paxRecord("GNU.sparse.numbytes", "5") +
          paxRecord("GNU.sparse.offset", "10") + paxRecord("GNU.sparse.numbytes", "0"),
      records));
  // The later of two records wins, and an empty size record clears size. Each offset and numbytes
  // pair is appended to sparseMap in order.
  EXPECT_EQ(records.path, "b");
  EXPECT_EQ(records.size, "");
  EXPECT_EQ(records.linkpath, "");
  EXPECT_EQ(records.sparseMap, "0,5,10,0");

  // These are all refused: a numbytes with no offset before it, two offsets in a row, an offset
  // that is not a single number, and trailing bytes that form no record.
  for (std::string bad : {paxRecord("GNU.sparse.numbytes", "5"),
                          paxRecord("GNU.sparse.offset", "0") + paxRecord("GNU.sparse.offset", "1"),
                          paxRecord("GNU.sparse.offset", "0,1"), "5 a=b\nrest"s}) {
    EXPECT_FALSE(parsePaxRecords(bad, records)) << bad;
  }
}

TEST(TarFields, SparseMaps) {
  std::vector<SparseEntry> entries;
  // The map holds count pairs of offset and length, so a count of 2 needs four numbers.
  ASSERT_TRUE(parseSparseMap("2", "0,5,10,3", entries));
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[1].offset, 10);
  EXPECT_EQ(entries[1].length, 3);
  EXPECT_TRUE(parseSparseMap("0", "", entries));
  EXPECT_TRUE(entries.empty());
  // A trailing comma, too few numbers, a non-number, an empty or negative count, or a lone comma
  // each fail.
  for (auto [count, map] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"1", "0,5,"}, {"2", "0,5"}, {"1", "0,x"}, {"", "0,5"}, {"-1", ""}, {"1", ","}}) {
    EXPECT_FALSE(parseSparseMap(count, map, entries)) << count << " " << map;
  }
  EXPECT_FALSE(parseSparseCount(std::to_string(kMaxSparseEntries + 1)));

  // The line form reads 2 * count numbers, one per line, and ignores whatever follows.
  ASSERT_TRUE(parseSparseLines("0\n5\n10\n3\ntrailing", 2, entries));
  EXPECT_EQ(entries[0].length, 5);
  EXPECT_FALSE(parseSparseLines("0\nfive\n", 1, entries));
}

TEST(TarFields, SparseEntriesMustBeOrderedAndInside) {
  struct Case {
    std::vector<SparseEntry> entries;
    int64_t size;
    bool valid;
  };
  // Entries must be in ascending order without overlap and end within size; touching entries and a
  // zero-length entry at the very end are fine. A negative offset, length or size fails, as does
  // {1, kMax}, whose end 1 + kMax lies beyond any int64_t.
  const Case cases[] = {
      {{}, 0, true},
      {{{0, 5}, {5, 5}, {20, 0}}, 20, true},
      {{{0, 5}}, 4, false},
      {{{5, 5}, {0, 1}}, 20, false},
      {{{0, 5}, {4, 1}}, 20, false},
      {{{-1, 1}}, 20, false},
      {{{0, -1}}, 20, false},
      {{{1, kMax}}, kMax, false},
      {{}, -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validSparseEntries(c.entries, c.size), c.valid);
  }
}

// Copies the first kBlockSize bytes, so bytes must be at least that long, as every header here is.
Block blockOf(const std::string& bytes) {
  Block b;
  std::memcpy(b.data(), bytes.data(), kBlockSize);
  return b;
}

TEST(TarFormat, FormatsByMagicAfterTheChecksum) {
  // The magic sits at offset 257: ustar writes "ustar\0" and a version, GNU writes "ustar  \0",
  // and v7 has none. Star is ustar with "tar\0" at 508. Changing a header byte without fixing the
  // checksum gives kUnknown whatever the magic.
  std::string ustar = strova::testing::tarHeader(strova::testing::entry("f"));
  EXPECT_EQ(blockOf(ustar).format(), Format::kUstar);

  std::string star = ustar;
  strova::testing::patchHeader(star, 0, 508, "tar\0"s);
  EXPECT_EQ(blockOf(star).format(), Format::kStar);

  std::string gnu = ustar;
  strova::testing::patchHeader(gnu, 0, 257, "ustar  \0"s);
  EXPECT_EQ(blockOf(gnu).format(), Format::kGnu);

  std::string v7 = ustar;
  strova::testing::patchHeader(v7, 0, 257, std::string(8, '\0'));
  EXPECT_EQ(blockOf(v7).format(), Format::kV7);

  std::string badSum = ustar;
  badSum[0] = 'g';
  EXPECT_EQ(blockOf(badSum).format(), Format::kUnknown);

  // Some old writers summed signed bytes.
  std::string high = ustar;
  strova::testing::patchHeader(high, 0, 0, "\xe9t\xe9");
  // The sum counts the eight checksum bytes as blanks and every other byte as signed, so the high
  // bytes lower it. It is written as six octal digits at 148, where the checksum field starts.
  int64_t signedSum = 0;
  for (size_t i = 0; i < kBlockSize; ++i) {
    signedSum += (i >= 148 && i < 156) ? ' ' : static_cast<signed char>(high[i]);
  }
  std::snprintf(high.data() + 148, 8, "%06llo", static_cast<unsigned long long>(signedSum));
  EXPECT_EQ(blockOf(high).format(), Format::kUstar);
  // Flipping one digit of the stored checksum makes it match neither the unsigned nor the signed
  // sum.
  high[148 + 5] ^= 1;
  EXPECT_EQ(blockOf(high).format(), Format::kUnknown);

  // A default Block is all zeros, the form of the blocks that end a tar archive.
  EXPECT_TRUE(Block().isZero());
  EXPECT_FALSE(blockOf(ustar).isZero());
}

}  // namespace
}  // namespace strova::tar
