/*
 * Table tests for the lexical path helpers: cleanPath, joinPath and joinPathInto built on it,
 * parentPath, and isLexicallyWithin.
 */
#include "sys/path.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace strova {
namespace {

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Cleaning removes empty and '.' elements and the trailing '/', and lets '..' cancel the element
  // before it. It drops '..' at the root but keeps a leading '..' on a relative path. An empty
  // result is '.', and '...' is an ordinary name.
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../..//x", "/x"},
      {"../x", "../x"},
      {"../../x", "../../x"},
      {"a/../../b", "../b"},
      {"a/./b/", "a/b"},
      {"foo/.", "foo"},
      {"a//b///", "a/b"},
      {"./logs//", "logs"},
      {"a/b/../c/", "a/c"},
      {"a/..", "."},
      {"/a/..", "/"},
      {"x/../..", ".."},
      {"/srv/app/", "/srv/app"},
      {"..", ".."},
      {"../..", "../.."},
      {"a/b/../../..", ".."},
      {"abc/../def", "def"},
      {"...", "..."},
      {"/./x/.", "/x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cleanPath(c.in), c.want) << "input: " << c.in;
}

TEST(JoinPath, CleansTheWhole) {
  EXPECT_EQ(joinPath("/srv/app", "a/b/"), "/srv/app/a/b");
  // An absolute second part is still joined under the first, yet a '..' in it can climb out:
  // '/srv/app' plus '../x' gives '/srv/x'.
  EXPECT_EQ(joinPath("/srv/app", "/etc/passwd"), "/srv/app/etc/passwd");
  EXPECT_EQ(joinPath("/srv/app", "../x"), "/srv/x");
  EXPECT_EQ(joinPath("/srv/app", "./"), "/srv/app");
  EXPECT_EQ(joinPath("/", "etc"), "/etc");
  EXPECT_EQ(joinPath(".", "logs"), "logs");
  EXPECT_EQ(joinPath("backup", "config/"), "backup/config");
}

TEST(JoinPathInto, MatchesCleaningTheWholeAndReusesTheBuffer) {
  // Each result equals cleaning first + '/' + second, so an empty first part yields an absolute
  // path: '' and 'x' give '/x'.
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/app", "a/b/"},
      {"/srv/app", "../../../x"},
      {"", "x"},
      {"", "../x"},
      {"a", "../../b"},
      {"..", "../x"},
      {".", "./"},
      {"/", "/"},
      {"t", "a/../../t/x"},
      {"x/", "//y//"},
  };
  // Starting with longer stale text shows that the output is replaced, not appended to.
  std::string out = "stale contents of a longer earlier path";
  for (const auto& [first, second] : cases) {
    joinPathInto(first, second, out);
    EXPECT_EQ(out, cleanPath(std::string(first) + "/" + second)) << first << " + " << second;
  }
}

TEST(ParentPath, AllButTheLastElement) {
  EXPECT_EQ(parentPath("a"), ".");
  EXPECT_EQ(parentPath("/a"), "/");
  EXPECT_EQ(parentPath("/var/backup/config/x"), "/var/backup/config");
  EXPECT_EQ(parentPath("a/b"), "a");
  // The parent of the root is the root, and the parent of a single relative name is '.'.
  EXPECT_EQ(parentPath("/"), "/");
}

TEST(IsLexicallyWithin, Table) {
  struct Case {
    const char* base;
    const char* path;
    bool want;
  };
  // Containment goes by whole elements, not string prefix: '/srv/apple' is outside '/srv/app'.
  // '..x' is a name and so lies within '.', unlike '..' and '../x'.
  const Case cases[] = {
      {"/srv/app", "/srv/app", true},
      {"/srv/app", "/srv/app/x", true},
      {"/srv/app", "/srv/apple", false},
      {"/srv/app", "/srv/x", false},
      {"/srv/app", "/srv", false},
      {"/", "/anything", true},
      {"/", "/", true},
      {".", "x", true},
      {".", ".", true},
      {".", "..", false},
      {".", "../x", false},
      {"a", "a/b", true},
      {"a", "a2", false},
      {"a", "b", false},
      {"../t", "../t/x", true},
      {"../t", "../x", false},
      {"a/..b", "a/..b/c", true},
      {".", "..x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isLexicallyWithin(c.base, c.path), c.want) << c.base << " vs " << c.path;
  }
}

}  // namespace
}  // namespace strova
