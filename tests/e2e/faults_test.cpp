// Deployments that meet a failing system: a full disk, a read-only file
// system, a backup directory the run may not write to or that lies on
// another file system, and a run killed halfway and then repeated. The
// mounts live in a private mount namespace of this test process.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_fixtures.h"

namespace strova {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::entry;
using testing::gzipBytes;
using testing::noise;
using testing::readFile;
using testing::runChild;
using testing::RunResult;
using testing::runStrova;
using testing::strovaBinary;
using testing::tarBytes;
using testing::TarEntry;
using testing::TempDir;
using testing::treeSnapshot;
using testing::writeFile;

// Empty when this process may mount below /tmp, else why not. The first
// call moves the process into a mount namespace of its own, so nothing
// mounted here is seen outside or outlives it.
std::string mountsUnavailable() {
  static const std::string why = []() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) return "cannot unshare the mount namespace";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return "cannot make the mounts private";
    }
    return {};
  }();
  return why;
}

// A file system mounted at a directory for as long as the object lives.
class Mount {
 public:
  Mount(const std::string& at, const char* type, const char* source, unsigned long flags,
        const char* options)
      : at_(at) {
    mounted_ = mount(source, at.c_str(), type, flags, options) == 0;
  }
  ~Mount() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  [[nodiscard]] bool mounted() const { return mounted_; }
  /// Makes the mount read-only.
  [[nodiscard]] bool remountReadOnly() const {
    return mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string at_;
  bool mounted_ = false;
};

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = mountsUnavailable(); !why.empty()) GTEST_SKIP() << why;
    fs::create_directories(target_);
  }

  void pack(std::vector<TarEntry> entries, const std::string& keep = {}) {
    entries.insert(entries.begin(), entry(".strova-keep", keep));
    writeFile(archive_, gzipBytes(tarBytes(entries)));
  }

  TempDir scratch_;
  const std::string archive_ = scratch_ / "release.tar.gz";
  const std::string target_ = scratch_ / "target";
};

TEST_F(Faults, FullDiskEndsTheRunAtTheFileBeingWritten) {
  Mount tmpfs(target_, "tmpfs", "strova-full", 0, "size=1m");
  ASSERT_TRUE(tmpfs.mounted());
  pack({entry("small.txt", "fits"), entry("big", noise(2 << 20))});
  const RunResult r = runStrova({archive_, target_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "could not write to file big: write " + target_ + "/big: no space left on device\n");
  EXPECT_EQ(r.out, "C 'small.txt'\nC 'big'\n");
  EXPECT_EQ(readFile(target_ + "/small.txt"), "fits");
}

TEST_F(Faults, ReadOnlyFileSystemFailsCleanupAndExtraction) {
  Mount tmpfs(target_, "tmpfs", "strova-ro", 0, "size=1m");
  ASSERT_TRUE(tmpfs.mounted());
  writeFile(target_ + "/old.txt", "old");
  ASSERT_TRUE(tmpfs.remountReadOnly());
  pack({entry("new.txt", "new")});

  const RunResult cleanup = runStrova({archive_, target_});
  EXPECT_EQ(cleanup.status, 1);
  EXPECT_EQ(cleanup.err, "failed to cleanup target: failed to remove " + target_ +
                             "/old.txt: unlink " + target_ + "/old.txt: read-only file system\n");
  EXPECT_EQ(readFile(target_ + "/old.txt"), "old");

  pack({entry("dir/", "", '5'), entry("new.txt", "new")}, "old.txt\n");
  const RunResult extract = runStrova({archive_, target_});
  EXPECT_EQ(extract.status, 1);
  EXPECT_EQ(extract.err, "could not create directory for dir/: mkdir " + target_ +
                             "/dir: read-only file system\n");
  EXPECT_EQ(extract.out, "M '" + target_ + "/old.txt'\nC 'dir/'\n");
}

// As root, the run's child gives up the capabilities that let it ignore
// permission bits, so that a backup directory without write permission
// stops it as it would stop an ordinary user.
TEST_F(Faults, BackupDirectoryWithoutWritePermission) {
  const std::string backup = scratch_ / "backup";
  fs::create_directories(backup + "/config");
  fs::create_directories(target_ + "/config");
  writeFile(target_ + "/config/default.yml", "old");
  pack({entry("config/", "", '5')}, "config/local.yml\n");
  ChildOptions withoutOverride;
  withoutOverride.beforeExec = [] {
    if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
        prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0) {
      _exit(126);
    }
  };
  const std::vector<std::string> args = {"--move", backup, archive_, target_};

  // The backup's config exists but takes no new names.
  fs::permissions(backup + "/config", fs::perms(0500));
  const RunResult rename = runChild(strovaBinary(), args, withoutOverride);
  EXPECT_EQ(rename.status, 1);
  EXPECT_EQ(rename.err, "failed to cleanup target: could not move to backup directory: rename " +
                            target_ + "/config/default.yml " + backup +
                            "/config/default.yml: permission denied\n");

  // The backup itself takes no new names, so config cannot be made there.
  fs::remove(backup + "/config");
  fs::permissions(backup, fs::perms(0500));
  const RunResult base = runChild(strovaBinary(), args, withoutOverride);
  fs::permissions(backup, fs::perms(0700));
  EXPECT_EQ(base.status, 1);
  EXPECT_EQ(base.err, "failed to cleanup target: could not create move base: mkdir " + backup +
                          "/config: permission denied\n");
  EXPECT_EQ(readFile(target_ + "/config/default.yml"), "old");
  EXPECT_TRUE(fs::is_empty(backup));
}

TEST_F(Faults, BackupDirectoryOnAnotherFileSystemIsNotCopiedInto) {
  const std::string backup = scratch_ / "backup";
  fs::create_directories(backup);
  Mount tmpfs(backup, "tmpfs", "strova-backup", 0, "size=1m");
  ASSERT_TRUE(tmpfs.mounted());
  writeFile(target_ + "/old.txt", "old");
  pack({entry("new.txt", "new")});

  const RunResult r = runStrova({"--move", backup, archive_, target_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "failed to cleanup target: could not move to backup directory: rename " +
                       target_ + "/old.txt " + backup + "/old.txt: invalid cross-device link\n");
  EXPECT_EQ(readFile(target_ + "/old.txt"), "old");
  EXPECT_TRUE(fs::is_empty(backup));
}

// A run killed at its first extracted entry leaves part of a release; the
// next run cleans it away and lands the same tree as a run into an empty
// target.
TEST_F(Faults, RunKilledMidExtractionIsRepairedByTheNextRun) {
  std::vector<TarEntry> entries = {entry("files/", "", '5')};
  for (int i = 0; i < 20000; ++i) {
    entries.push_back(entry("files/" + std::to_string(i), "content " + std::to_string(i)));
  }
  pack(entries);
  ChildOptions killEarly;
  // Each line is written before its entry is placed, so once the line of
  // files/10 is out, files/ and files/0 to files/9 exist.
  killEarly.killWhen = [](std::string_view out) {
    return out.find("C 'files/10'\n") != std::string_view::npos;
  };
  const RunResult killed = runChild(strovaBinary(), {archive_, target_}, killEarly);
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
  ASSERT_FALSE(fs::exists(target_ + "/files/19999")) << "the run ended before the kill";

  const RunResult again = runStrova({archive_, target_});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with("D '" + target_ + "/files'\nC 'files/'\n")) << again.out;
  const std::string fresh = scratch_ / "fresh";
  fs::create_directories(fresh);
  ASSERT_EQ(runStrova({archive_, fresh}).status, 0);
  EXPECT_EQ(treeSnapshot(target_), treeSnapshot(fresh));
  for (int i : {0, 1, 19999}) {
    EXPECT_EQ(readFile(target_ + "/files/" + std::to_string(i)), "content " + std::to_string(i));
  }
}

}  // namespace
}  // namespace strova
