#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_fixtures.h"
#include "fixtures.h"

namespace strova {
namespace {

using testing::entry;
using testing::noise;

// A pass that decodes ahead on a helper thread meets every entry, byte and
// error where a pass that decodes on its own thread does, over content that
// spans many decoded buffers.
TEST(Decoding, AheadAndInlinePassesSeeTheSame) {
  const std::string tar = testing::tarBytes(
      {entry("dir/", "", '5'), entry("dir/a", noise(300000, 1)),
       entry("dir/b", std::string(700000, 'b')), entry("c", noise(200000, 2)), entry("d", "tail")});
  const std::string gz = testing::gzipBytes(tar);
  struct Case {
    std::string name;
    std::string bytes;
  };
  // A second member whose stored block fails its length check.
  const std::string corrupt = testing::gzipBytes(tar.substr(0, 512 * 700)) + testing::gzipHeader() +
                              std::string("\x01\x05\x00\x00\x00hello", 10);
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

}  // namespace
}  // namespace strova
