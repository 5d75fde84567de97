/*
 * Checks json::equalFold under simple case folding: ASCII case and U+017F and U+212A fold to s and
 * k, but dotless i, another length, an empty key or other punctuation never match.
 */
#include "buildinfo/json.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace strova
