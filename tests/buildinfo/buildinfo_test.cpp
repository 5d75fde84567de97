/*
 * Checks decodeBuildInfo, which turns a JSON text into a BuildInfo, on valid texts, syntax errors,
 * type errors, time errors and deep nesting. Valid cases compare whole BuildInfo values, so every
 * field a case does not name must stay at its default. Error cases compare exact messages, which
 * fix the order of checks. A syntax error anywhere wins, a time error ends decoding at once, and
 * otherwise the first type error is returned. The local PrintTo makes failed comparisons readable.
 */
#include "buildinfo/buildinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strova {
namespace {

// The UTF-8 bytes of U+FFFD, which the decoder writes for whatever in a string is not a character.
const std::string kFffd = "\xEF\xBF\xBD";

}  // namespace

// Readable failures: the texts and the list length, the date as set or not.
void PrintTo(const BuildInfo& info, std::ostream* os);
// Defined in namespace strova beside BuildInfo, outside the anonymous namespace, so gtest finds it
// by argument-dependent lookup when a comparison fails; the date shows only as set or not, the
// list only as its length.
void PrintTo(const BuildInfo& info, std::ostream* os) {
  *os << "{uuid=" << ::testing::PrintToString(info.UUID) << " date=" << info.Date.has_value()
      << " owner=" << info.Owner << " repository=" << info.Repository << " branch=" << info.Branch
      << " tag=" << info.Tag << " commit_hash=" << info.CommitHash
      << " pull_requests=" << info.PullRequests.size() << "}";
}

namespace {

// Like withDate and withPullRequests below, sets one field on a default BuildInfo, so an expected
// value differs from {} in that field only.
BuildInfo withUUID(std::string uuid) {
  BuildInfo info;
  info.UUID = std::move(uuid);
  return info;
}

TEST(DecodeBuildInfo, FillsEveryField) {
  // The offset +01:00 becomes 60 minutes and .125 becomes 125'000'000 nanoseconds, and the null
  // list element decodes to a pull request with both texts empty.
  Result<BuildInfo> info = decodeBuildInfo(R"({
    "uuid": "6f1c2a9e",
    "datetime": "2026-12-01T09:30:00.125+01:00",
    "owner": "example", "repository": "shop", "branch": "main", "tag": "v1.2.0",
    "commit_hash": "3f2b8c1d",
    "pull_requests": [{"title": "Faster checkout", "commit_hash": "9a8b"}, null]
  }
)");
  ASSERT_TRUE(info) << info.error().message();
  BuildInfo want;
  want.UUID = "6f1c2a9e";
  want.Date = Timestamp{2026, 12, 1, 9, 30, 0, 125'000'000, 60};
  want.Owner = "example";
  want.Repository = "shop";
  want.Branch = "main";
  want.Tag = "v1.2.0";
  want.CommitHash = "3f2b8c1d";
  want.PullRequests = {{"Faster checkout", "9a8b"}, {}};
  EXPECT_EQ(*info, want);
}

struct ValidCase {
  std::string json;
  BuildInfo want;
};

BuildInfo withDate(Timestamp t) {
  BuildInfo info;
  info.Date = t;
  return info;
}

BuildInfo withPullRequests(std::vector<BuildInfoPullRequest> list) {
  BuildInfo info;
  info.PullRequests = std::move(list);
  return info;
}

TEST(DecodeBuildInfo, ValidTexts) {
  BuildInfo repository;
  repository.Repository = "r";
  BuildInfo commit;
  commit.CommitHash = "c";
  const std::vector<ValidCase> cases = {
      {"null", {}},
      {" \t\r\n null \n", {}},
      {"{}", {}},
      {R"({"uuid":"abc"})", withUUID("abc")},
      {" \t\r\n{\"uuid\":\"abc\"} \t\r\n", withUUID("abc")},
      // Keys: exact, any letters in capitals, escaped, folded from U+017F.
      {R"({"UUID":"abc"})", withUUID("abc")},
      {R"({"uuId":"abc"})", withUUID("abc")},
      {R"({"u\u0075id":"abc"})", withUUID("abc")},
      {R"({"COMMIT_hash":"c"})", commit},
      {R"({"repo\u017Fitory":"r"})", repository},
      {"{\"REPO\xC5\xBFITORY\":\"r\"}", repository},
      // U+0131 (dotless i) has no simple folding to "i".
      {R"({"uu\u0131d":"abc"})", {}},
      {R"({"uuid ":"abc","uuid_":"x"})", {}},
      // Repeated keys are decoded in turn; null leaves the text as it was.
      {R"({"uuid":"a","uuid":"b"})", withUUID("b")},
      {R"({"uuid":"a","UUID":null})", withUUID("a")},
      {R"({"uuid":null})", {}},
      // Unknown keys are passed over whatever their values hold.
      {R"({"x":{"y":[1,{"uuid":5}],"s":"}]"},"n":-1.5e+3,"t":true,"f":false,"z":null,)"
       R"("a":[],"uuid":"abc","e":"\"{"})",
       withUUID("abc")},
      // Escapes, and U+FFFD for what is not a character.
      {R"({"uuid":"a\nb"})", withUUID("a\nb")},
      {R"({"uuid":"\"\\\/\b\f\r\t\u00e9\u20AC\ud83d\ude00\u0000"})",
       withUUID(std::string("\"\\/\b\f\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0", 17))},
      {R"({"uuid":"\ud800x"})", withUUID(kFffd + "x")},
      {R"({"uuid":"\udc00\ud800"})", withUUID(kFffd + kFffd)},
      {R"({"uuid":"\ud800\u0041"})", withUUID(kFffd + "A")},
      {"{\"uuid\":\"a\xFF"
       "b\"}",
       withUUID("a" + kFffd + "b")},
      {"{\"uuid\":\"\xED\xA0\x80\"}", withUUID(kFffd + kFffd + kFffd)},
      {"{\"uuid\":\"\xE2\x82\"}", withUUID(kFffd + kFffd)},
      {"{\"uuid\":\"\xC0\x80\xC3\xA9\"}", withUUID(kFffd + kFffd + "\xC3\xA9")},
      // The date: null or absent leaves it unset, a later null keeps it.
      {R"({"datetime":null})", {}},
      {R"({"datetime":"2024-02-29T23:59:59Z","datetime":null})",
       withDate({2024, 2, 29, 23, 59, 59, 0, 0})},
      // The list: null empties it, a second array replaces the first.
      {R"({"pull_requests":[{"title":"t"}],"pull_requests":null})", {}},
      {R"({"pull_requests":[{"title":"t","commit_hash":"c"},{"title":"u"}],)"
       R"("pull_requests":[{"TITLE":"v","x":[1]},null]})",
       withPullRequests({{"v", ""}, {}})},
      {R"({"pull_requests":[{"title":"t","title":null,"Commit_Hash":"c"}]})",
       withPullRequests({{"t", "c"}})},
  };
  // In the invalid UTF-8 cases each stray byte becomes its own U+FFFD, three bytes giving three,
  // and a valid sequence after them is kept. A high surrogate followed by an escape that is not a
  // low one keeps that escape.
  for (const ValidCase& c : cases) {
    Result<BuildInfo> info = decodeBuildInfo(c.json);
    // ASSERT_TRUE ends the test at the first text that fails, since *info is not usable then.
    ASSERT_TRUE(info) << c.json << ": " << info.error().message();
    EXPECT_EQ(*info, c.want) << c.json;
  }
}

struct ErrorCase {
  std::string json;
  std::string message;
};

// A case that decodes stops the rest of its list, since ASSERT_FALSE returns from this helper,
// though the calling test goes on.
void expectErrors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    Result<BuildInfo> info = decodeBuildInfo(c.json);
    ASSERT_FALSE(info) << c.json;
    EXPECT_EQ(info.error().message(), c.message) << c.json;
  }
}

TEST(DecodeBuildInfo, SyntaxErrors) {
  // Any text that stops before its value is complete, even an empty or blank one, gives this one
  // message, whatever was being read.
  const std::string end = "unexpected end of JSON input";
  // The offending byte is quoted as an escape: backslash and single quote get a backslash, and
  // control bytes and bytes above 0x7F take \x form. A leading zero ends a number, so in 01 the 1
  // is met after the pair.
  expectErrors({
      {"", end},
      {" \n\t", end},
      {R"({"uuid":"abc")", end},
      {R"({"uuid":"ab)", end},
      {R"({"uuid":"ab\)", end},
      {R"({"uuid":"\u12)", end},
      {R"({"uuid")", end},
      {R"({"uuid":)", end},
      {R"({"uuid":tr)", end},
      {R"({"a":-)", end},
      {R"({"a":[1,)", end},
      {"{", end},
      {"[", end},
      {R"({"uuid":"abc"} x)", "invalid character 'x' after top-level value"},
      {R"({"uuid":"abc"}{})", "invalid character '{' after top-level value"},
      {"{}\n\"\"", "invalid character '\"' after top-level value"},
      {"{}\\", "invalid character '\\\\' after top-level value"},
      {"\xEF\xBB\xBF{}", "invalid character '\\xef' looking for beginning of value"},
      {"}", "invalid character '}' looking for beginning of value"},
      {R"({"a":+1})", "invalid character '+' looking for beginning of value"},
      {R"({"a":[1,]})", "invalid character ']' looking for beginning of value"},
      {R"({"a":[,1]})", "invalid character ',' looking for beginning of value"},
      {R"({"a":.5})", "invalid character '.' looking for beginning of value"},
      {R"({"a":'x'})", "invalid character '\\'' looking for beginning of value"},
      {"{\"a\":\x01}", "invalid character '\\x01' looking for beginning of value"},
      {R"({"a":[1 2]})", "invalid character '2' after array element"},
      {R"({"a":[1}})", "invalid character '}' after array element"},
      {R"({"uuid" "a"})", "invalid character '\"' after object key"},
      {R"({"uuid"="a"})", "invalid character '=' after object key"},
      {R"({"uuid":"a" "b":1})", "invalid character '\"' after object key:value pair"},
      {R"({"uuid":"a"])", "invalid character ']' after object key:value pair"},
      {R"({"a":01})", "invalid character '1' after object key:value pair"},
      {R"({"uuid":"a",})", "invalid character '}' looking for beginning of object key string"},
      {R"({1:2})", "invalid character '1' looking for beginning of object key string"},
      {R"({'a':1})", "invalid character '\\'' looking for beginning of object key string"},
      {"{\"uuid\":\"a\x01\"}", "invalid character '\\x01' in string literal"},
      {"{\"uuid\":\"a\tb\"}", "invalid character '\\t' in string literal"},
      {"{\"uuid\":\"a\nb\"}", "invalid character '\\n' in string literal"},
      {R"({"uuid":"\q"})", "invalid character 'q' in string escape code"},
      {R"({"uuid":"\U0041"})", "invalid character 'U' in string escape code"},
      {R"({"uuid":"\u12G4"})", "invalid character 'G' in \\u hexadecimal character escape"},
      {R"({"uuid":trve})", "invalid character 'v' in literal true (expecting 'u')"},
      {R"({"uuid":True})", "invalid character 'T' looking for beginning of value"},
      {R"({"uuid":fals})", "invalid character '}' in literal false (expecting 'e')"},
      {R"({"uuid":nil})", "invalid character 'i' in literal null (expecting 'u')"},
      {R"({"a":-x})", "invalid character 'x' in numeric literal"},
      {R"({"a":1.})", "invalid character '}' after decimal point in numeric literal"},
      {R"({"a":1.e5})", "invalid character 'e' after decimal point in numeric literal"},
      {R"({"a":1e})", "invalid character '}' in exponent of numeric literal"},
      {R"({"a":1E+-2})", "invalid character '-' in exponent of numeric literal"},
      // The whole text is checked first: a syntax error wins over type and
      // time errors met before it.
      {R"({"uuid":1,"x":})", "invalid character '}' looking for beginning of value"},
      {R"({"datetime":"never","x":})", "invalid character '}' looking for beginning of value"},
  });
}

TEST(DecodeBuildInfo, TypeErrors) {
  // Messages name fields by their lowercase key whatever case the text used, and join nested
  // fields with dots. A wrong list element names the element type without []. A top-level value
  // that is neither object nor null is reported against the type itself.
  expectErrors({
      {R"({"uuid":1})", "json: cannot unmarshal number into field BuildInfo.uuid of type string"},
      {R"({"UUID":-0.5e3})",
       "json: cannot unmarshal number into field BuildInfo.uuid of type string"},
      {R"({"owner":true})",
       "json: cannot unmarshal bool into field BuildInfo.owner of type string"},
      {R"({"branch":{"a":"b"}})",
       "json: cannot unmarshal object into field BuildInfo.branch of type string"},
      {R"({"tag":["v1"]})", "json: cannot unmarshal array into field BuildInfo.tag of type string"},
      {R"({"Commit_Hash":false})",
       "json: cannot unmarshal bool into field BuildInfo.commit_hash of type string"},
      {R"({"pull_requests":{}})",
       "json: cannot unmarshal object into field BuildInfo.pull_requests of type "
       "[]BuildInfoPullRequest"},
      {R"({"pull_requests":"x"})",
       "json: cannot unmarshal string into field BuildInfo.pull_requests of type "
       "[]BuildInfoPullRequest"},
      {R"({"pull_requests":[{},"x"]})",
       "json: cannot unmarshal string into field BuildInfo.pull_requests of type "
       "BuildInfoPullRequest"},
      {R"({"pull_requests":[{"title":5}]})",
       "json: cannot unmarshal number into field BuildInfo.pull_requests.title of type string"},
      {R"({"pull_requests":[{"commit_hash":[]}]})",
       "json: cannot unmarshal array into field BuildInfo.pull_requests.commit_hash of type "
       "string"},
      {"[]", "json: cannot unmarshal array into value of type BuildInfo"},
      {R"("abc")", "json: cannot unmarshal string into value of type BuildInfo"},
      {" 12 ", "json: cannot unmarshal number into value of type BuildInfo"},
      {"true", "json: cannot unmarshal bool into value of type BuildInfo"},
      // The first type error is the one returned, after the rest decoded.
      {R"({"uuid":1,"owner":true,"uuid":"ok"})",
       "json: cannot unmarshal number into field BuildInfo.uuid of type string"},
  });
}

TEST(DecodeBuildInfo, TimeErrors) {
  // A date that is not a string is quoted as its raw JSON text; a string is quoted as its content,
  // and the reason comes from parseTimestamp.
  expectErrors({
      {R"({"datetime":12})", R"(parsing time "12": not a JSON string)"},
      {R"({"datetime":true})", R"(parsing time "true": not a JSON string)"},
      {R"({"datetime":{"a":1}})", R"(parsing time "{\"a\":1}": not a JSON string)"},
      {R"({"datetime":[]})", R"(parsing time "[]": not a JSON string)"},
      {R"({"datetime":"2023-02-29T00:00:00Z"})",
       R"(parsing time "2023-02-29T00:00:00Z": day out of range)"},
      {R"({"datetime":"2023-01-01"})", R"(parsing time "2023-01-01": cannot parse "" as "T")"},
      // Escapes are not decoded for the date.
      {R"({"datetime":"2023\u002d01-01T00:00:00Z"})",
       R"(parsing time "2023\\u002d01-01T00:00:00Z": cannot parse "\\u002d01-01T00:00:00Z" as "-")"},
      // A time error ends decoding at once and wins over a type error met
      // before it.
      {R"({"uuid":1,"datetime":"x"})", R"(parsing time "x": cannot parse "x" as year)"},
      {R"({"datetime":"x","uuid":1})", R"(parsing time "x": cannot parse "x" as year)"},
  });
}

TEST(DecodeBuildInfo, NestingIsBoundedWithoutRecursion) {
  // nested(d) opens the object and then d - 1 arrays, so its depth is d: 10000 is the limit and
  // one more level fails. The arrays close before "uuid", so the key after them must still decode.
  const auto nested = [](size_t depth) {
    return R"({"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
           R"(,"uuid":"abc"})";
  };
  Result<BuildInfo> deepest = decodeBuildInfo(nested(10000));
  ASSERT_TRUE(deepest) << deepest.error().message();
  EXPECT_EQ(deepest->UUID, "abc");
  Result<BuildInfo> tooDeep = decodeBuildInfo(nested(10001));
  ASSERT_FALSE(tooDeep);
  EXPECT_EQ(tooDeep.error().message(), "invalid character '[' exceeded max depth");
  // Far deeper than any call stack would survive, unterminated.
  Result<BuildInfo> hostile = decodeBuildInfo(std::string(4'000'000, '['));
  // Four million open brackets give the depth error, not end of input, so the limit is checked as
  // each bracket opens, before the text runs out.
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error().message(), "invalid character '[' exceeded max depth");
}

TEST(BuildInfoPullRequest, EqualWhenBothTextsAre) {
  // Changing either the title or the commit hash alone makes two pull requests differ.
  const BuildInfoPullRequest a{"t", "c"};
  EXPECT_EQ(a, (BuildInfoPullRequest{"t", "c"}));
  EXPECT_NE(a, (BuildInfoPullRequest{"t", "d"}));
  EXPECT_NE(a, (BuildInfoPullRequest{"u", "c"}));
}

}  // namespace
}  // namespace strova
