#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive_fixtures.h"
#include "fixtures.h"

namespace strova {
namespace {

using testing::entry;
using testing::noise;

// An archive of more than one read (1 MiB), so that a pass decodes ahead.
std::string bigTar() {
  return testing::tarBytes({entry("dir/", "", '5'), entry("dir/a", noise(700000, 1)),
                            entry("dir/b", std::string(700000, 'b')), entry("c", noise(500000, 2)),
                            entry("d", "tail")});
}

long threads() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return std::distance(begin(tasks), end(tasks));
}

// A joined thread may linger in /proc for a moment while the kernel ends it.
long threadsOnceSettled(long expected) {
  long now = threads();
  for (int i = 0; i < 100 && now != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = threads();
  }
  return now;
}

// A pass that decodes ahead on a helper thread meets every entry, byte and
// error where a pass that decodes on its own thread does, over content that
// spans many decoded buffers.
TEST(Decoding, AheadAndInlinePassesSeeTheSame) {
  const std::string tar = bigTar();
  const std::string gz = testing::gzipBytes(tar);
  struct Case {
    std::string name;
    std::string bytes;
  };
  // A second member whose stored block fails its length check.
  const std::string corrupt = testing::gzipBytes(tar.substr(0, 512 * 1500)) +
                              testing::gzipHeader() + std::string("\x01\x05\x00\x00\x00hello", 10);
  std::vector<Case> cases = {
      {"whole", gz}, {"garbage after", gz + "garbage"}, {"corrupt second member", corrupt}};
  for (size_t part = 1; part < 24; ++part) {
    const size_t cut = gz.size() * part / 24;
    cases.push_back({"cut at " + std::to_string(cut), gz.substr(0, cut)});
  }
  for (size_t at : {gz.size() / 3, gz.size() / 2, gz.size() * 3 / 4, gz.size() - 8}) {
    std::string damaged = gz;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
    cases.push_back({"damaged at " + std::to_string(at), damaged});
  }

  testing::TempDir dir;
  const std::string path = dir / "a.tar.gz";
  size_t failed = 0;
  for (const Case& c : cases) {
    testing::writeFile(path, c.bytes);
    const testing::PassResult inlined = testing::readArchive(path, Decoding::kInline);
    EXPECT_TRUE(testing::readArchive(path, Decoding::kAhead) == inlined) << c.name;
    if (!inlined.error.empty()) ++failed;
  }
  // The cuts and the damage make the cases end in errors of several kinds.
  EXPECT_GE(failed, 24u);
}

// A helper is started for an archive that takes more than one read and is
// joined when the pass goes, whether or not it was read to the end.
TEST(Decoding, AHelperOnlyForArchivesOfMoreThanOneRead) {
  testing::TempDir dir;
  const std::string small = dir / "small.tar.gz";
  const std::string big = dir / "big.tar.gz";
  // Small to read, but more to decode than a helper's buffers hold, so that
  // a helper would still be there.
  testing::writeFile(
      small, testing::gzipBytes(testing::tarBytes({entry("a", std::string(3 << 20, 'a'))})));
  testing::writeFile(big, testing::gzipBytes(bigTar()));
  const long before = threads();
  struct Case {
    std::string path;
    Decoding decoding;
    long helpers;
  };
  const Case cases[] = {
      {small, Decoding::kAhead, 0},
      {big, Decoding::kAhead, 1},
      {big, Decoding::kInline, 0},
  };
  for (const Case& c : cases) {
    {
      Result<ArchivePass> pass = ArchivePass::open(c.path, c.decoding);
      ASSERT_TRUE(pass);
      ASSERT_TRUE(pass->next());
      EXPECT_EQ(threads() - before, c.helpers) << c.path;
    }
    EXPECT_EQ(threadsOnceSettled(before), before) << c.path;
  }
}

}  // namespace
}  // namespace strova
