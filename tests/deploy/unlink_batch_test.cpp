#include "deploy/unlink_batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "sys/fd.h"

namespace strova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

bool oneCpu() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  return ::sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2;
}

#define REQUIRE_TWO_CPUS() \
  if (oneCpu()) GTEST_SKIP() << "a batch needs two CPUs"

// A directory opened and listed the way the remover does it.
struct Listed {
  explicit Listed(const std::string& dir) : fd(::open(dir.c_str(), kDirOpenFlags)) {
    EXPECT_TRUE(fd) << dir << ": " << std::strerror(errno);
    EXPECT_EQ(listing.read(fd.get()), 0);
  }
  // Each name's outcome, by name.
  std::map<std::string, int> byName(const std::vector<int>& outcomes) const {
    std::map<std::string, int> out;
    for (size_t i = 0; i < listing.size(); ++i)
      out[listing.name(i)] = outcomes.at(i);
    return out;
  }
  UniqueFd fd;
  DirListing listing;
};

void makeFiles(const std::string& dir, int count) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i)
    writeFile(dir + "/f" + std::to_string(i), std::string(4096, 'x'));
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Files, links and pipes go; directories stay with their content and are
// marked as not tried. The helper serves one batch after another.
TEST(UnlinkBatch, UnlinksEverythingButDirectories) {
  REQUIRE_TWO_CPUS();
  TempDir tmp;
  UnlinkBatch batch;
  for (const std::string name : {"a", "b"}) {
    const std::string dir = tmp / name;
    makeFiles(dir, 20);
    makeFiles(dir + "/sub", 1);
    fs::create_directory(dir + "/empty");
    fs::create_directory_symlink(dir + "/sub", dir + "/link");
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);

    Listed d(dir);
    std::vector<int> outcomes;
    ASSERT_TRUE(batch.run(d.fd.get(), d.listing, outcomes));
    for (const auto& [entry, outcome] : d.byName(outcomes)) {
      const bool isDir = entry == "sub" || entry == "empty";
      EXPECT_EQ(outcome, isDir ? UnlinkBatch::kNotTried : 0) << entry;
    }
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"empty", "sub"}));
    EXPECT_EQ(namesIn(dir + "/sub"), std::vector<std::string>{"f0"});
  }
}

// Below the threshold the caller unlinks in turn, as without a batch.
TEST(UnlinkBatch, LeavesSmallDirectoriesToTheCaller) {
  TempDir tmp;
  const std::string dir = tmp / "d";
  makeFiles(dir, static_cast<int>(UnlinkBatch::kMinFiles) - 1);
  for (int i = 0; i < 10; ++i)
    fs::create_directory(dir + "/dir" + std::to_string(i));
  Listed d(dir);
  std::vector<int> outcomes;
  UnlinkBatch batch;
  EXPECT_FALSE(batch.run(d.fd.get(), d.listing, outcomes));
  EXPECT_EQ(namesIn(dir).size(), UnlinkBatch::kMinFiles - 1 + 10);
}

// Every entry keeps its own outcome: one that is in use fails, one that is
// already gone counts as removed, and the rest of the batch still goes.
TEST(UnlinkBatch, GivesEachEntryItsOwnOutcome) {
  REQUIRE_TWO_CPUS();
  TempDir tmp;
  const std::string dir = tmp / "d";
  makeFiles(dir, 30);
  writeFile(tmp / "source", "mounted");
  if (::mount((tmp / "source").c_str(), (dir + "/f7").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount a file: " << std::strerror(errno);
  }
  Listed d(dir);
  fs::remove(dir + "/f12");

  std::vector<int> outcomes;
  UnlinkBatch batch;
  const bool ran = batch.run(d.fd.get(), d.listing, outcomes);
  ::umount2((dir + "/f7").c_str(), MNT_DETACH);
  ASSERT_TRUE(ran);
  for (const auto& [entry, outcome] : d.byName(outcomes))
    EXPECT_EQ(outcome, entry == "f7" ? EBUSY : 0) << entry;
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"f7"});
}

}  // namespace
}  // namespace strova
