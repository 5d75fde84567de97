/*
 * Tests findStrovaKeepManifest against gzip-compressed tar archives written into a temporary
 * directory. The file and special helpers build entries, and writeArchive compresses them to one
 * fixed path. The cases show four behaviours. Only a member named exactly ".strova-keep" at the
 * top level counts. Non-regular members give an empty manifest. A missing member gives
 * kStrovaKeepNotFound. Read and parse errors come back unchanged and are not mistaken for that
 * code.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "manifest/manifest.h"

namespace strova {
namespace {

using testing::gzipBytes;
using testing::tarBytes;
using testing::TarEntry;
using testing::TempDir;
using testing::writeFile;

// A member with content, whose type and linkname keep TarEntry's defaults.
TarEntry file(std::string name, std::string content) {
  TarEntry e;
  e.name = std::move(name);
  e.content = std::move(content);
  return e;
}

// A member without content; the fixed linkname gives the link types a target to record.
TarEntry special(std::string name, char type) {
  TarEntry e;
  e.name = std::move(name);
  e.type = type;
  e.linkname = "target";
  return e;
}

// Every call writes the same file, so in a loop each archive replaces the one before.
std::string writeArchive(const TempDir& dir, const std::vector<TarEntry>& entries) {
  std::string path = dir / "release.tar.gz";
  writeFile(path, gzipBytes(tarBytes(entries)));
  return path;
}

TEST(FindStrovaKeepManifest, ParsesTheTopLevelMember) {
  TempDir dir;
  std::string path = writeArchive(dir, {
                                           special("app/", '5'),
                                           file("app/.strova-keep", "app/\n"),
                                           file(".strova-keep", "logs/\n!x\n"),
                                           file(".strova-keep", "second/\n"),
                                       });
  // The rules must come from the first top-level member only: the nested app/.strova-keep and the
  // later duplicate are both passed over.
  auto m = findStrovaKeepManifest(path);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  ASSERT_EQ(m->rules().size(), 2u);
  EXPECT_EQ(m->rules()[0].String(), "logs/");
  EXPECT_EQ(m->rules()[1].String(), "!x");
}

TEST(FindStrovaKeepManifest, MissingMemberIsTheDistinguishedError) {
  TempDir dir;
  // Each name differs from ".strova-keep" only by a "./" prefix, a directory or a suffix, so none
  // may match.
  const std::vector<std::vector<TarEntry>> archives = {
      {},
      {file("./.strova-keep", "logs/\n")},
      {file("sub/.strova-keep", "logs/\n")},
      {file(".strova-keep2", "logs/\n")},
  };
  for (const auto& entries : archives) {
    auto m = findStrovaKeepManifest(writeArchive(dir, entries));
    ASSERT_FALSE(m.has_value());
    EXPECT_TRUE(m.error().is(kStrovaKeepNotFound));
    EXPECT_EQ(m.error().message(), ".strova-keep not found");
  }
}

TEST(FindStrovaKeepManifest, EntryWithoutContentGivesNoRules) {
  TempDir dir;
  // In tar, '5', '2' and '3' mark a directory, a symbolic link and a character device; each gives
  // a manifest that matches nothing.
  for (char type : {'5', '2', '3'}) {
    auto m = findStrovaKeepManifest(writeArchive(dir, {special(".strova-keep", type)}));
    ASSERT_TRUE(m.has_value()) << type << ": " << m.error().message();
    EXPECT_TRUE(m->rules().empty()) << type;
    EXPECT_FALSE(m->Matches("x"));
  }
}

TEST(FindStrovaKeepManifest, ErrorsPassUnchanged) {
  TempDir dir;
  std::string empty = dir / "empty.tar.gz";
  writeFile(empty, "");
  auto m = findStrovaKeepManifest(empty);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "EOF");
  // An empty file fails with a plain EOF error, so callers can tell a broken archive from one that
  // lacks the manifest.
  EXPECT_FALSE(m.error().is(kStrovaKeepNotFound));

  m = findStrovaKeepManifest(dir / "absent.tar.gz");
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "open " + (dir / "absent.tar.gz") + ": no such file or directory");

  m = findStrovaKeepManifest(writeArchive(dir, {file(".strova-keep", "a\n!\n")}));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "empty negative path at line 2");
}

}  // namespace
}  // namespace strova
