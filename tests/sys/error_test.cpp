/*
 * Checks the error helpers: errnoText gives lower-case system texts, sysError formats 'operation
 * path: reason' messages, and an Error keeps or loses its tag.
 */
#include "sys/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace strova {
namespace {

TEST(ErrnoText, LowerCaseSystemTexts) {
  EXPECT_EQ(errnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(errnoText(EACCES), "permission denied");
  EXPECT_EQ(errnoText(EISDIR), "is a directory");
  EXPECT_EQ(errnoText(ENOTDIR), "not a directory");
  EXPECT_EQ(errnoText(EEXIST), "file exists");
  EXPECT_EQ(errnoText(EXDEV), "invalid cross-device link");
  EXPECT_EQ(errnoText(ENOSPC), "no space left on device");
  EXPECT_EQ(errnoText(EPERM), "operation not permitted");
}

TEST(SysError, OperationPathReason) {
  EXPECT_EQ(sysError("open", "/x/y", ENOENT).message(), "open /x/y: no such file or directory");
  // An empty path still leaves the space before the colon.
  EXPECT_EQ(sysError("open", "", ENOENT).message(), "open : no such file or directory");
  EXPECT_EQ(sysError("rename", "/a", "/b", EEXIST).message(), "rename /a /b: file exists");
}

TEST(Error, IdentitySurvivesCopiesNotWrapping) {
  // Identity comes from the tag object, not the message. A copy keeps it, and an untagged Error
  // with the same text lacks it; wrapping puts 'context: ' in front and drops the tag.
  static const Error::Tag kTag{"tag"};
  Error e(kTag, "special");
  Error copy = e;
  EXPECT_TRUE(copy.is(kTag));
  EXPECT_FALSE(Error("special").is(kTag));
  Error wrapped = e.wrap("context");
  EXPECT_EQ(wrapped.message(), "context: special");
  EXPECT_FALSE(wrapped.is(kTag));
}

}  // namespace
}  // namespace strova
