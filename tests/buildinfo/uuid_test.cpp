/*
 * Tests buildinfoUUID, which opens a gzip-compressed tar archive, looks for the first member named
 * exactly ".buildinfo", decodes it as JSON, and passes its uuid string to a Writer in one write.
 * The fixture writes each test archive into a temporary directory, built from tar entries.
 * RecordingWriter keeps every write separately, so a case checks both the bytes and that there was
 * exactly one write. Three kinds of failure return a message and write nothing: an archive that
 * cannot be opened or unzipped, no matching member before the end, or JSON that does not decode. A
 * failing Writer's error comes back as is.
 */
#include "buildinfo/uuid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_fixtures.h"

namespace strova {
namespace {

using testing::entry;
using testing::gzipBytes;
using testing::tarBytes;
using testing::TarEntry;
using testing::TempDir;
using testing::writeFile;

// Keeps every write apart, so that the number of writes shows too.
class RecordingWriter final : public Writer {
 public:
  // Stores each call's bytes as a separate string and succeeds, so a single write of "" still
  // leaves one element.
  Status write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    return {};
  }
  std::vector<std::string> writes;
};

class FailingWriter final : public Writer {
 public:
  // Fails every call with a fixed message, so the test can see buildinfoUUID hand that message
  // back unchanged.
  Status write(std::string_view) override { return fail("write /dev/stdout: broken pipe"); }
};

class BuildinfoUUID : public ::testing::Test {
 protected:
  // Each call writes the gzip of a tar of `entries` to the same release.tar.gz in the temporary
  // directory and returns its path, overwriting the previous archive.
  std::string archive(const std::vector<TarEntry>& entries) {
    const std::string path = dir_ / "release.tar.gz";
    writeFile(path, gzipBytes(tarBytes(entries)));
    return path;
  }

  TempDir dir_;
};

TEST_F(BuildinfoUUID, WritesTheUuidOnceExactlyAsStored) {
  struct Case {
    std::string buildinfo;
    std::string written;
  };
  // The key matches "uuid" in any case. Escapes decode to raw bytes, including NUL, hence the
  // explicit length 5. A later null for a repeated key leaves the first value. A missing uuid or a
  // JSON null document still writes "" once.
  const std::vector<Case> cases = {
      {R"({"uuid":"abc"})", "abc"},
      {"{\"owner\":\"o\",\"UUID\":\"6f1c-2a9e\"}\n", "6f1c-2a9e"},
      {R"({"uuid":"a\nb\u0000c"})", std::string("a\nb\0c", 5)},
      {R"({"uuid":"first","uuid":null})", "first"},
      {R"({"uuid":""})", ""},
      {R"({"tag":"v1"})", ""},
      {"null", ""},
  };
  for (const Case& c : cases) {
    // The directory member "bin" comes first, so the search must pass over a member with another
    // name.
    const std::string path = archive({entry("bin", {}, '5'), entry(".buildinfo", c.buildinfo)});
    RecordingWriter w;
    Status s = buildinfoUUID(path, w);
    ASSERT_TRUE(s) << c.buildinfo << ": " << s.error().message();
    EXPECT_EQ(w.writes, std::vector<std::string>{c.written}) << c.buildinfo;
  }
}

TEST_F(BuildinfoUUID, OnlyTheFirstMemberIsRead) {
  // The second member and the broken header behind it are never reached.
  std::string tar =
      tarBytes({entry(".buildinfo", R"({"uuid":"one"})"), entry(".buildinfo", "not json")}, false);
  tar += std::string(512, 'x');
  const std::string path = dir_ / "release.tar.gz";
  writeFile(path, gzipBytes(tar));
  RecordingWriter w;
  ASSERT_TRUE(buildinfoUUID(path, w));
  EXPECT_EQ(w.writes, std::vector<std::string>{"one"});
}

TEST_F(BuildinfoUUID, FailuresWriteNothing) {
  struct Case {
    std::vector<TarEntry> entries;
    std::string message;
  };
  const std::string uuid = R"({"uuid":"abc"})";
  // Names that merely lead to the same place ("./", "/", a subdirectory, a trailing slash) do not
  // match, so the search reaches the end and fails with "EOF". A matching member with no bytes
  // fails in JSON decoding. The datetime case shows that other fields are decoded too, and that
  // their errors end the call.
  const std::vector<Case> cases = {
      {{}, "EOF"},
      {{entry("./.buildinfo", uuid)}, "EOF"},
      {{entry("/.buildinfo", uuid)}, "EOF"},
      {{entry("sub/.buildinfo", uuid)}, "EOF"},
      {{entry(".buildinfo/", {}, '5')}, "EOF"},
      {{entry(".buildinfo", "")}, "unexpected end of JSON input"},
      {{entry(".buildinfo", {}, '5')}, "unexpected end of JSON input"},
      {{entry(".buildinfo", R"({"uuid":1})")},
       "json: cannot unmarshal number into field BuildInfo.uuid of type string"},
      {{entry(".buildinfo", R"({"uuid":"abc"} x)")}, "invalid character 'x' after top-level value"},
      {{entry(".buildinfo", R"({"uuid":"abc","datetime":"2023-01-01"})")},
       R"(parsing time "2023-01-01": cannot parse "" as "T")"},
  };
  for (const Case& c : cases) {
    RecordingWriter w;
    Status s = buildinfoUUID(archive(c.entries), w);
    ASSERT_FALSE(s) << c.message;
    EXPECT_EQ(s.error().message(), c.message);
    EXPECT_TRUE(w.writes.empty()) << c.message;
  }
}

TEST_F(BuildinfoUUID, ArchiveErrorsPassUnchanged) {
  RecordingWriter w;
  // An empty path fails at open, and the message keeps the empty name between "open" and the
  // colon.
  Status s = buildinfoUUID("", w);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "open : no such file or directory");
  const std::string missing = dir_ / "missing.tar.gz";
  s = buildinfoUUID(missing, w);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "open " + missing + ": no such file or directory");
  const std::string plain = dir_ / "plain.tar";
  // An uncompressed tar fails at the gzip header check before any member is read.
  writeFile(plain, tarBytes({entry(".buildinfo", "{}")}));
  s = buildinfoUUID(plain, w);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "gzip: invalid header");
  // One writer served all three calls, so this checks that none of them wrote.
  EXPECT_TRUE(w.writes.empty());
}

TEST_F(BuildinfoUUID, ReturnsTheWriteError) {
  FailingWriter w;
  Status s = buildinfoUUID(archive({entry(".buildinfo", R"({"uuid":"abc"})")}), w);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "write /dev/stdout: broken pipe");
}

}  // namespace
}  // namespace strova
