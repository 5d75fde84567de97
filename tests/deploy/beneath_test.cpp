/*
 * Tests two ways of opening a directory below a root descriptor: openBeneath, reported as
 * "openat2" in failure messages, and openBeneathByWalk. The fixture builds a root holding a
 * directory chain, a regular file, and symlinks that lead outside, upward, to a relative and to an
 * absolute place inside, and nowhere. It then opens the root as an O_PATH descriptor. kCases
 * gives, for each relative path, the errno each method must return. expectOpened checks a success
 * by comparing inode numbers with a plain stat of the full path.
 */
#include "deploy/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "fixtures.h"

namespace strova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A root with directories, a file and links of every reach.
class Beneath : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "a/b");
    fs::create_directory(outside_ / "x");
    testing::writeFile(root_ / "file", "");
    fs::create_directory_symlink(outside_.path(), root_ / "out");
    fs::create_directory_symlink("..", root_ / "up");
    fs::create_directory_symlink("a", root_ / "in");
    fs::create_directory_symlink(root_ / "a", root_ / "absin");
    fs::create_symlink("missing", root_ / "dangling");
    // O_PATH | O_DIRECTORY gives a descriptor usable as a lookup base without read access, and
    // fails if the root is no directory.
    rootFd_ = UniqueFd(::open(root_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(rootFd_);
  }

  TempDir root_;
  TempDir outside_;
  UniqueFd rootFd_;
};

struct Case {
  const char* relative;
  int openat2;  // 0: opens the directory at that path
  // Same meaning, for openBeneathByWalk.
  int walk;
};

// Walking refuses every link; openat2 follows those that stay below.
const Case kCases[] = {
    {"a", 0, 0},
    {"a/b", 0, 0},
    {"missing", ENOENT, ENOENT},
    {"a/missing/b", ENOENT, ENOENT},
    {"file", ENOTDIR, ENOTDIR},
    {"file/x", ENOTDIR, ENOTDIR},
    {"out", EXDEV, EXDEV},
    {"out/x", EXDEV, EXDEV},
    {"up", EXDEV, EXDEV},
    {"in", 0, EXDEV},
    {"in/b", 0, EXDEV},
    // The kernel refuses an absolute link even when it lands below.
    {"absin", EXDEV, EXDEV},
    {"dangling", ENOENT, EXDEV},
};

// An expected failure must carry exactly `want` as its errno. On success the descriptor must be
// the inode that stat reaches along root/relative; for "in" and "in/b" that is root/a and root/a/b
// through the relative link.
void expectOpened(const std::expected<UniqueFd, int>& got, int want, const std::string& path,
                  const char* how) {
  if (want != 0) {
    ASSERT_FALSE(got) << how << " " << path;
    EXPECT_EQ(got.error(), want) << how << " " << path << ": " << std::strerror(got.error());
    return;
  }
  ASSERT_TRUE(got) << how << " " << path << ": " << std::strerror(got.error());
  struct stat opened {};
  struct stat expected {};
  ASSERT_EQ(::fstat(got->get(), &opened), 0);
  ASSERT_EQ(::stat(path.c_str(), &expected), 0);
  EXPECT_EQ(opened.st_ino, expected.st_ino) << how << " " << path;
}

TEST_F(Beneath, OpensOnlyWhatLiesBelowTheRoot) {
  for (const Case& c : kCases) {
    const std::string path = root_ / c.relative;
    expectOpened(openBeneath(rootFd_.get(), c.relative), c.openat2, path, "openat2");
    expectOpened(openBeneathByWalk(rootFd_.get(), c.relative), c.walk, path, "walk");
  }
}

}  // namespace
}  // namespace strova
