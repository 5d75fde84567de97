#include "buildinfo/json.h"

#include <gtest/gtest.h>

#include "buildinfo/quote.h"

namespace strova {
namespace {

TEST(EqualFold, SimpleCaseFoldingOfKeys) {
  EXPECT_TRUE(json::equalFold("commit_hash", "commit_hash"));
  EXPECT_TRUE(json::equalFold("Commit_HASH", "commit_hash"));
  EXPECT_TRUE(json::equalFold("\u017Fta\u212Ae", "stake"));
  EXPECT_TRUE(json::equalFold("\u212A", "k"));
  EXPECT_FALSE(json::equalFold("\u212A", "s"));
  EXPECT_FALSE(json::equalFold("\u017F", "k"));
  EXPECT_FALSE(json::equalFold("uu\u0131d", "uuid"));  // dotless i
  EXPECT_FALSE(json::equalFold("uui", "uuid"));
  EXPECT_FALSE(json::equalFold("uuidd", "uuid"));
  EXPECT_FALSE(json::equalFold("", "uuid"));
  EXPECT_FALSE(json::equalFold("commit-hash", "commit_hash"));
}

TEST(Quote, EscapesWhatDoesNotReadPlainly) {
  EXPECT_EQ(quoteChar('x'), "'x'");
  EXPECT_EQ(quoteChar('"'), "'\"'");
  EXPECT_EQ(quoteChar('\''), R"('\'')");
  EXPECT_EQ(quoteChar('\\'), R"('\\')");
  EXPECT_EQ(quoteChar('\r'), R"('\r')");
  EXPECT_EQ(quoteChar('\x7F'), R"('\x7f')");
  EXPECT_EQ(quoteChar('\xC3'), R"('\xc3')");
  EXPECT_EQ(quoteText("it's \"é\"\t\xC2\x85\xE2\x82"),
            "\"it's \\\"\xC3\xA9\\\"\\t\\u0085\\xe2\\x82\"");
}

}  // namespace
}  // namespace strova
