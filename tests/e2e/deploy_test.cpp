// Whole deployments by the built binary: status lines on standard output,
// the error on standard error, the exit status, and what lands on disk with
// real ownership.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"

namespace strova {
namespace {

namespace fs = std::filesystem;
using testing::describePath;
using testing::RunResult;
using testing::runStrova;
using testing::tarDir;
using testing::TarEntry;
using testing::tarFile;
using testing::TempDir;
using testing::treeSnapshot;

// A target holding an old release, and the archive of a new one whose
// manifest keeps the local configuration and the uploads.
class DeployE2e : public ::testing::Test {
 protected:
  // The old release holds the local config and uploads, which the manifest keeps, plus default.yml
  // and README.md, which a new release must remove or replace.
  void SetUp() override {
    fs::create_directories(target_ / "config");
    fs::create_directories(target_ / "uploads");
    testing::writeFile(target_ / "config/local.yml", "local");
    testing::writeFile(target_ / "config/default.yml", "old");
    testing::writeFile(target_ / "uploads/a.png", "png");
    testing::writeFile(target_ / "README.md", "old");
    // The archived modes 0644, 0664 and 0755 turn into the read-only modes the tests expect.
    pack({tarDir("config/"), tarFile("config/default.yml", 0644, "new"), tarDir("public/"),
          tarFile("public/index.html", 0664, "<p>"), tarFile("run.sh", 0755)});
  }

  void pack(std::vector<TarEntry> entries) {
    // .strova-keep is always the first entry and lists one file and one directory to keep.
    entries.insert(entries.begin(), tarFile(".strova-keep", 0644, "config/local.yml\nuploads\n"));
    testing::writeFile(archive_, testing::gzipBytes(testing::tarBytes(entries)));
  }

  // Archive and target are appended after the options, so every option comes before them.
  RunResult strova(std::vector<std::string> options) {
    options.push_back(archive_);
    options.push_back(target_.path());
    return runStrova(options);
  }

  TempDir target_;
  TempDir scratch_;
  // Declared after scratch_, so it is initialised from an already constructed TempDir, because
  // members initialise in declaration order.
  const std::string archive_ = scratch_ / "release.tar.gz";
};

TEST_F(DeployE2e, DeploysOverTheOldRelease) {
  const RunResult r = strova({});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const std::string& t = target_.path();
  // Cleanup's lines come first, with walked paths; then the entries' own.
  EXPECT_EQ(r.out, "D '" + t + "/README.md'\nS '" + t + "/config'\nD '" + t +
                       "/config/default.yml'\nM '" + t + "/config/local.yml'\nR '" + t +
                       "/uploads'\n"
                       "C 'config/'\nC 'config/default.yml'\nC 'public/'\n"
                       "C 'public/index.html'\nC 'run.sh'\n");
  // Archive files become root:www-data with write bits gone: 0644 and 0664 both become 0444, and
  // 0755 becomes 0555. The new public directory gets 0550. Kept paths and the already existing
  // config directory stay root:root with their old modes.
  EXPECT_EQ(treeSnapshot(t),
            "/config d 0755 root:root\n"
            "/config/default.yml f 0444 root:www-data\n"
            "/config/local.yml f 0644 root:root\n"
            "/public d 0550 root:www-data\n"
            "/public/index.html f 0444 root:www-data\n"
            "/run.sh f 0555 root:www-data\n"
            "/uploads d 0755 root:root\n"
            "/uploads/a.png f 0644 root:root\n");
  EXPECT_EQ(testing::readFile(target_ / "config/default.yml"), "new");
}

TEST_F(DeployE2e, RelativeTargets) {
  // A path that leaves the target, comes back in through its parent, and ends in a slash.
  const std::string sibling = "../" + fs::path(target_.path()).filename().string() + "/";
  for (const std::string& target : {std::string("."), sibling}) {
    SCOPED_TRACE(target);
    // Each round repacks the archive, so the second round deploys over what the first left.
    pack({tarDir("d/"), tarFile("d/f", 0644, "x")});
    // The working directory is the target itself, so "." and the sibling path both name it.
    const RunResult r = runStrova({"--quiet", archive_, target}, target_.path());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(describePath(target_ / "d"), "d 0550 root:www-data");
    EXPECT_EQ(testing::readFile(target_ / "d/f"), "x");
  }
}

TEST_F(DeployE2e, OwnerIgnoreMoveAndQuietFromTheCommandLine) {
  const std::string backup = scratch_ / "backup";
  fs::create_directory(backup);
  // Flags appear in both "--name value" and "-name=value" forms. The ignore prefixes public/ and
  // run drop those entries, and --move sends the removed old files to the backup directory instead
  // of deleting them.
  const RunResult r = strova({"--user", "nobody", "--group=nogroup", "--ignore", "public/",
                              "-ignore=run", "--move", backup, "--quiet"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // public and run.sh are absent, and default.yml takes the given owner, nobody:nogroup.
  EXPECT_EQ(treeSnapshot(target_.path()),
            "/config d 0755 root:root\n"
            "/config/default.yml f 0444 nobody:nogroup\n"
            "/config/local.yml f 0644 root:root\n"
            "/uploads d 0755 root:root\n"
            "/uploads/a.png f 0644 root:root\n");
  // Moved files keep their target-relative path inside the backup directory.
  EXPECT_EQ(testing::readFile(backup + "/README.md"), "old");
  EXPECT_EQ(testing::readFile(backup + "/config/default.yml"), "old");
}

TEST_F(DeployE2e, DryRunChangesNothing) {
  const std::string before = treeSnapshot(target_.path());
  const RunResult r = strova({"--dry-run", "--ignore", "run"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("D '" + target_ / "README.md'\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("C 'public/index.html'\nI 'run.sh'\n")) << r.out;
  EXPECT_EQ(treeSnapshot(target_.path()), before);
}

TEST_F(DeployE2e, FailuresGoToStandardErrorWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string missing = scratch_ / "missing.tar.gz";
  const std::string dotted = scratch_ / "dotted.tar.gz";
  testing::writeFile(dotted, testing::gzipBytes(testing::tarBytes({tarFile("./.strova-keep")})));
  // The owner is resolved before the archive is opened, so the missing archive goes unreported in
  // the user case. A manifest stored as "./.strova-keep" does not count. Every failure exits 1
  // with empty standard output and leaves the tree untouched.
  const Case cases[] = {
      {{}, "archive not given\n"},
      {{archive_}, "target not given\n"},
      {{"--user", "no-such-user", missing, target_.path()},
       "failed to resolve user/group: user: unknown user no-such-user\n"},
      {{"--group", "no-such-group", archive_, target_.path()},
       "failed to resolve user/group: group: unknown group no-such-group\n"},
      {{missing, target_.path()},
       "failed to scan for .strova-keep in archive: open " + missing +
           ": no such file or directory\n"},
      {{dotted, target_.path()}, ".strova-keep not found\n"},
  };
  const std::string before = treeSnapshot(target_.path());
  for (const Case& c : cases) {
    const RunResult r = runStrova(c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(treeSnapshot(target_.path()), before);
  }
}

TEST_F(DeployE2e, AnEntryOutsideTheTargetEndsTheRunAfterEarlierOnes) {
  // Entries are handled in order, so first is already placed when ../escape stops the run and
  // stays in place.
  pack({tarFile("first", 0644), tarFile("../escape", 0644)});
  const RunResult r = strova({"--quiet"});
  EXPECT_EQ(r.err, "refusing to unpack ../escape: path leads outside the target\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(describePath(target_ / "first"), "f 0444 root:www-data");
  // Nothing is written into the target's parent.
  EXPECT_FALSE(fs::exists(fs::path(target_.path()).parent_path() / "escape"));
}

}  // namespace
}  // namespace strova
