// Hostile archives against the built binary: oversized headers and
// records, sparse maps, deep JSON, compression bombs, names that climb out
// of the target, links left in kept paths, odd names and archives cut
// short. Every run must end with status 0 or 1, report a failure in one
// line, keep its memory small and leave everything outside its target
// as it was.

#include <gtest/gtest.h>
#include <isa-l/igzip_lib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive_fixtures.h"

namespace strova {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::entry;
using testing::gzipBytes;
using testing::patchHeader;
using testing::paxRecord;
using testing::readFile;
using testing::runChild;
using testing::RunResult;
using testing::strovaBinary;
using testing::tarBytes;
using testing::TarEntry;
using testing::tarHeader;
using testing::TempDir;
using testing::writeFile;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the binary under test is built the same way
#else
constexpr bool kSanitized = false;
#endif

// What a run may take: its address space is capped (AddressSanitizer
// reserves terabytes and cannot run under a cap), and its peak resident
// set is checked after it ends.
constexpr rlim_t kAddressSpace = rlim_t{256} << 20;
constexpr long kMaxRssKb = kSanitized ? 256 * 1024 : 64 * 1024;

RunResult runLimited(const std::vector<std::string>& args, const std::string& cwd = {}) {
  ChildOptions options;
  options.cwd = cwd;
  if (!kSanitized) {
    options.beforeExec = [] {
      const rlimit limit{kAddressSpace, kAddressSpace};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    };
  }
  return runChild(strovaBinary(), args, options);
}

// A failed run: status 1, nothing but `message` and a line end on
// standard error, within the memory bound.
void expectFailure(const RunResult& r, const std::string& message) {
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, message + "\n");
  EXPECT_GT(r.maxRssKb, 0);
  EXPECT_LT(r.maxRssKb, kMaxRssKb);
}

std::string octal(int64_t value, size_t width) {
  std::string field(width, '\0');
  std::snprintf(field.data(), width, "%0*llo", static_cast<int>(width - 1),
                static_cast<unsigned long long>(value));
  return field;
}

// A header block whose size field says `size`, followed by `content`
// filled up to whole blocks.
std::string rawEntry(const TarEntry& e, int64_t size) {
  std::string out = tarHeader(e, size) + e.content;
  out.resize((out.size() + 511) / 512 * 512, '\0');
  return out;
}

// A GNU old-style sparse header ('S'): its map in the header, more in
// `extensions` blocks (each full of `perExtension` runs) when not zero.
std::string gnuSparse(const std::string& name, int64_t realSize,
                      const std::vector<std::pair<int64_t, int64_t>>& map, int64_t stored,
                      size_t extensions = 0) {
  std::string tar = tarHeader(entry(name, "", 'S'), stored);
  patchHeader(tar, 0, 257, std::string("ustar  \0", 8));
  for (size_t i = 0; i < map.size() && i < 4; ++i) {
    patchHeader(tar, 0, 386 + 24 * i, octal(map[i].first, 12) + octal(map[i].second, 12));
  }
  patchHeader(tar, 0, 483, octal(realSize, 12));
  if (extensions > 0) patchHeader(tar, 0, 482, std::string(1, '\1'));
  for (size_t b = 0; b < extensions; ++b) {
    std::string block(512, '\0');
    for (size_t i = 0; i < 21; ++i) {
      const auto at = static_cast<int64_t>((b * 21 + i) * 2);
      block.replace(24 * i, 24, octal(at, 12) + octal(1, 12));
    }
    block[504] = b + 1 < extensions ? '\1' : '\0';
    tar += block;
  }
  return tar;
}

std::string buildinfo(std::string_view json) {
  return rawEntry(entry(".buildinfo", std::string(json)), static_cast<int64_t>(json.size()));
}

// ---------------------------------------------------------------------
// Headers, records and maps that declare more than they hold. The build
// uuid printout reads up to .buildinfo, so what stands in front of it is
// read and judged.

struct HostileCase {
  const char* what;
  std::string tar;
  const char* message;
};

class HostileHeaders : public ::testing::Test {
 protected:
  std::string write(const std::string& tar) {
    const std::string path = dir_ / "hostile.tar.gz";
    writeFile(path, gzipBytes(tar));
    return path;
  }
  TempDir dir_;
};

TEST_F(HostileHeaders, OversizedMetaDataIsRefusedWithBoundedMemory) {
  const std::string json = R"({"uuid":"u"})";
  const std::string base256Huge = std::string("\x80\0\0\0\x40", 5) + std::string(7, '\0');
  std::string bigSizeField = tarHeader(entry(".buildinfo", json));
  bigSizeField.replace(124, 12, base256Huge);
  patchHeader(bigSizeField, 0, 0, ".buildinfo");  // right checksum again
  std::string negativeSize = tarHeader(entry(".buildinfo", json));
  negativeSize.replace(124, 12, std::string(12, '\xff'));
  patchHeader(negativeSize, 0, 0, ".buildinfo");

  const std::vector<HostileCase> cases = {
      {"pax header of 8 GiB", rawEntry(entry("pax", "", 'x'), int64_t{8} << 30),
       "tar: invalid tar header"},
      {"GNU long name of 1 TiB", rawEntry(entry("././@LongLink", "", 'L'), int64_t{1} << 40),
       "tar: invalid tar header"},
      {"pax record longer than its header",
       rawEntry(entry("pax", "99999999999999999999 path=x\n", 'x'), -1) + buildinfo(json),
       "tar: invalid tar header"},
      {"pax size beyond the data",
       rawEntry(entry("pax", paxRecord("size", "9223372036854775807"), 'x'), -1) + buildinfo(json),
       "unexpected EOF"},
      {"pax size negative",
       rawEntry(entry("pax", paxRecord("size", "-1"), 'x'), -1) + buildinfo(json),
       "tar: invalid tar header"},
      {"base-256 size of 2^62", bigSizeField + json, "unexpected EOF"},
      {"base-256 size negative", negativeSize + json, "tar: invalid tar header"},
      {"pax sparse block count of 10^11",
       rawEntry(entry("pax",
                      paxRecord("GNU.sparse.numblocks", "99999999999") +
                          paxRecord("GNU.sparse.map", "0,1"),
                      'x'),
                -1) +
           buildinfo(json),
       "tar: invalid tar header"},
      {"old GNU sparse map of 67,200 runs", gnuSparse("s", int64_t{1} << 40, {}, 0, 3200),
       "tar: invalid tar header"},
      {"sparse runs past the file's end", gnuSparse("s", 10, {{5, 10}}, 10),
       "tar: invalid tar header"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tar = c.tar;
    expectFailure(runLimited({"--buildinfo", "uuid", write(tar)}), c.message);
  }
}

// A sparse .buildinfo of a terabyte of holes is read whole by the lookup;
// the run must end in an error, not take the machine's memory.
TEST_F(HostileHeaders, HugeSparseBuildinfoRunsOutOfMemoryCleanly) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer ends the process on a failed allocation";
  const RunResult r = runLimited(
      {"--buildinfo", "uuid", write(gnuSparse(".buildinfo", int64_t{1} << 40, {{0, 0}}, 0))});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("cannot allocate memory\n")) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(HostileHeaders, DeepJsonNestingIsBoundedNotRecursive) {
  const auto nested = [](size_t depth) {
    return R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"uuid":"u"})";
  };
  RunResult deep = runLimited({"--buildinfo", "uuid", write(buildinfo(nested(1000000)))});
  EXPECT_EQ(deep.status, 1);
  EXPECT_TRUE(deep.err.starts_with("invalid character '[' ")) << deep.err;
  EXPECT_EQ(deep.err.find('\n'), deep.err.size() - 1);
  EXPECT_EQ(deep.out, "");
  EXPECT_LT(deep.maxRssKb, kMaxRssKb);

  RunResult allowed = runLimited({"--buildinfo", "uuid", write(buildinfo(nested(9000)))});
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(allowed.out, "u");
}

}  // namespace
}  // namespace strova
