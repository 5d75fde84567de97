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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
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

// One message and its line end.
bool isOneLine(const std::string& text) {
  return text.size() > 1 && text.find('\n') == text.size() - 1;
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

// A header block whose size field says `size` (-1: the content's), then
// the content filled up to whole blocks.
std::string rawEntry(const TarEntry& e, int64_t size) {
  std::string out = tarHeader(e, size) + e.content;
  out.resize((out.size() + 511) / 512 * 512, '\0');
  return out;
}

// A GNU old-style sparse header ('S') with up to four runs of `map`, then
// `extensions` extension blocks of 21 one-byte runs each.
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

// A gzip stream of `head`, `zeros` zero bytes and `tail`, compressed on
// the way so that a bomb never sits whole in memory.
std::string gzipWithZeros(std::string_view head, uint64_t zeros, std::string_view tail) {
  static const std::string kZeros(size_t{1} << 20, '\0');
  isal_zstream s;
  isal_deflate_init(&s);
  s.gzip_flag = IGZIP_GZIP;
  std::string level(ISAL_DEF_LVL1_DEFAULT, '\0');  // level 1 packs long runs far tighter
  s.level = 1;
  s.level_buf = reinterpret_cast<uint8_t*>(level.data());
  s.level_buf_size = static_cast<uint32_t>(level.size());
  std::string out;
  std::string buffer(size_t{1} << 16, '\0');
  const auto feed = [&](std::string_view in, bool last) {
    s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uint32_t>(in.size());
    s.end_of_stream = last ? 1 : 0;
    do {
      s.next_out = reinterpret_cast<uint8_t*>(buffer.data());
      s.avail_out = static_cast<uint32_t>(buffer.size());
      if (isal_deflate(&s) != COMP_OK) throw std::runtime_error("deflate failed");
      out.append(buffer.data(), buffer.size() - s.avail_out);
    } while (s.avail_in > 0 || (last && s.internal_state.state != ZSTATE_END));
  };
  feed(head, false);
  for (; zeros > 0; zeros -= std::min<uint64_t>(zeros, kZeros.size())) {
    feed(std::string_view(kZeros).substr(0, std::min<uint64_t>(zeros, kZeros.size())), false);
  }
  feed(tail, true);
  return out;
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
    expectFailure(runLimited({"--buildinfo", "uuid", write(c.tar)}), c.message);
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
  EXPECT_TRUE(isOneLine(r.err)) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(HostileHeaders, DeepJsonNestingIsBoundedNotRecursive) {
  const auto nested = [](size_t depth) {
    return R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"uuid":"u"})";
  };
  RunResult deep = runLimited({"--buildinfo", "uuid", write(buildinfo(nested(1000000)))});
  EXPECT_EQ(deep.status, 1);
  EXPECT_TRUE(deep.err.starts_with("invalid character '[' ")) << deep.err;
  EXPECT_TRUE(isOneLine(deep.err));
  EXPECT_EQ(deep.out, "");
  EXPECT_LT(deep.maxRssKb, kMaxRssKb);

  RunResult allowed = runLimited({"--buildinfo", "uuid", write(buildinfo(nested(9000)))});
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(allowed.out, "u");
}

// ---------------------------------------------------------------------
// Deployments of hostile archives. The target lies in a root directory
// beside an outside directory with a file, which links in the target point
// at; the root's tree outside the target is compared before and after.

class HostileDeploy : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(target_);
    fs::create_directories(outside_);
    writeFile(outside_ + "/canary", "canary");
  }

  // Everything below the root but the target: names, kinds, modes,
  // owners, link targets and the canary's content.
  std::string outsideState() {
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(root_.path()); it != fs::end(it); ++it) {
      if (it->path() == target_) {
        it.disable_recursion_pending();
        continue;
      }
      lines.push_back(it->path().string() + " " + testing::describePath(it->path()));
      if (it->is_symlink()) lines.back() += " -> " + fs::read_symlink(it->path()).string();
    }
    std::sort(lines.begin(), lines.end());
    std::string state;
    for (const std::string& line : lines)
      state += line + "\n";
    return state + readFile(outside_ + "/canary");
  }

  // Deploys `entries` behind a manifest keeping `keep`.
  RunResult deploy(std::vector<TarEntry> entries, const std::string& keep = {},
                   std::vector<std::string> options = {}) {
    entries.insert(entries.begin(), entry(".strova-keep", keep));
    writeFile(archive_, gzipBytes(tarBytes(entries)));
    options.push_back(archive_);
    options.push_back(target_);
    return runLimited(options);
  }

  TempDir root_;
  TempDir scratch_;
  const std::string target_ = root_ / "target";
  const std::string outside_ = root_ / "outside";
  const std::string archive_ = scratch_ / "release.tar.gz";
};

// The run ends at the entry: its C line is the last, its stored name is in
// the one-line error, and nothing outside the target changed.
void expectRefused(const RunResult& r, const std::string& name) {
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("C '" + name + "'\n")) << r.out;
  EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
  EXPECT_TRUE(isOneLine(r.err)) << r.err;
}

TEST_F(HostileDeploy, NamesThatClimbOutAreRefused) {
  const std::string longName = std::string(150, 'a') + "/../../x";  // a GNU long name
  for (const std::string& name :
       {std::string("../x"), std::string("/../x"), std::string("a/../../x"), std::string("./../x"),
        std::string(".."), std::string("../"), std::string("../outside/canary"),
        std::string("/../../../../../../tmp/strova-hostile"), std::string("a/b/../../../x"),
        longName}) {
    SCOPED_TRACE(name);
    const std::string before = outsideState();
    const RunResult r = deploy({entry("first.txt", "1"), entry(name, "evil")});
    expectRefused(r, name);
    EXPECT_EQ(readFile(target_ + "/first.txt"), "1");  // earlier entries stay
    EXPECT_EQ(outsideState(), before);
    EXPECT_FALSE(fs::exists("/tmp/strova-hostile"));
  }
}

TEST_F(HostileDeploy, NamesThatClimbOutOfARelativeTargetAreRefused) {
  writeFile(archive_, gzipBytes(tarBytes({entry(".strova-keep"), entry("../x", "evil")})));
  const std::string before = outsideState();
  ChildOptions inTarget;
  inTarget.cwd = target_;
  const RunResult r = runChild(strovaBinary(), {archive_, "."}, inTarget);
  expectRefused(r, "../x");
  EXPECT_EQ(outsideState(), before);
}

TEST_F(HostileDeploy, AbsoluteNamesLandBelowTheTarget) {
  const RunResult r = deploy({entry("/etc/", "", '5'), entry("/etc/strova-hostile", "a"),
                              entry("//twice", "b"), entry("/./x/../y", "c")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(target_ + "/etc/strova-hostile"), "a");
  EXPECT_EQ(readFile(target_ + "/twice"), "b");
  EXPECT_EQ(readFile(target_ + "/y"), "c");
  EXPECT_FALSE(fs::exists("/etc/strova-hostile"));
}

// Links the manifest keeps in the target, each pointing outside it, and
// entries at or below their names: whatever the run decides, it neither
// follows them out nor replaces them.
TEST_F(HostileDeploy, LinksInKeptPathsAreNeverFollowedOut) {
  const std::string keep = "live\nrel\ndangling\nfile-link\n";
  const std::vector<std::vector<TarEntry>> cases = {
      {entry("live/x", "evil")},
      {entry("live/sub/", "", '5'), entry("live/sub/y", "evil")},
      {entry("live/", "", '5'), entry("live/canary", "evil")},
      {entry("rel/x", "evil")},
      {entry("rel/deeper/", "", '5')},
      {entry("dangling", "evil")},
      {entry("dangling/", "", '5')},
      {entry("dangling/x", "evil")},
      {entry("file-link", "evil")},
  };
  for (const std::vector<TarEntry>& entries : cases) {
    SCOPED_TRACE(entries.back().name);
    fs::remove_all(target_);
    fs::create_directories(target_);
    fs::create_symlink(outside_, target_ + "/live");
    fs::create_symlink("../outside", target_ + "/rel");
    fs::create_symlink(outside_ + "/new", target_ + "/dangling");
    fs::create_symlink(outside_ + "/canary", target_ + "/file-link");
    const std::string before = outsideState();

    const RunResult r = deploy(entries, keep);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
    EXPECT_TRUE(r.status == 0 ? r.err.empty() : isOneLine(r.err)) << r.err;
    EXPECT_EQ(outsideState(), before);
    for (const char* link : {"live", "rel", "dangling", "file-link"}) {
      EXPECT_TRUE(fs::is_symlink(target_ + "/" + link)) << link;
    }
  }
}

// Links the manifest does not keep go themselves; what they point at stays.
TEST_F(HostileDeploy, UnkeptLinksAreRemovedNotFollowed) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--move", scratch_ / "backup"}}) {
    SCOPED_TRACE(options.empty() ? "remove" : "move");
    fs::create_directories(scratch_ / "backup");
    fs::create_symlink(outside_, target_ + "/dir-link");
    fs::create_symlink(outside_ + "/canary", target_ + "/file-link");
    const std::string before = outsideState();
    const RunResult r = deploy({}, {}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "D '" + target_ + "/dir-link'\nD '" + target_ + "/file-link'\n");
    EXPECT_TRUE(fs::is_empty(target_));
    EXPECT_EQ(outsideState(), before);
  }
  EXPECT_TRUE(fs::is_symlink(scratch_ / "backup/dir-link"));
}

// Link entries become empty files, so nothing can be put through them.
TEST_F(HostileDeploy, LinkEntriesGiveNoWayOut) {
  const std::string before = outsideState();
  const RunResult r = deploy({entry("l", "", '2', "../outside"), entry("l/x", "evil")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "want to unpack l/x but file/directory already exists\n");
  EXPECT_EQ(testing::describePath(target_ + "/l"), "f 0444 root:www-data");
  EXPECT_EQ(outsideState(), before);

  const RunResult hard = deploy({entry("h", "", '1', "../outside/canary")});
  EXPECT_EQ(hard.status, 0) << hard.err;
  EXPECT_EQ(readFile(target_ + "/h"), "");
  EXPECT_EQ(outsideState(), before);
}

// Names are printed and used byte for byte, quotes and line breaks too.
TEST_F(HostileDeploy, OddNamesArePrintedRaw) {
  const std::vector<std::string> names = {"line\nbreak",  "it's",      "say \"hi\"", "back\\slash",
                                          "per%cent%s%n", "tab\there", "\xff\xfe"};
  writeFile(target_ + "/old\n'name", "old");
  std::vector<TarEntry> entries;
  std::string expected = "D '" + target_ + "/old\n'name'\n";
  for (const std::string& name : names) {
    entries.push_back(entry(name, name));
    expected += "C '" + name + "'\n";
  }
  const RunResult r = deploy(entries);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  for (const std::string& name : names)
    EXPECT_EQ(readFile(target_ + "/" + name), name);
}

// A gibibyte of zeros in about a megabyte: a dry run reads it all, in
// fixed-size pieces.
TEST_F(HostileDeploy, CompressionBombIsStreamed) {
  const int64_t size = int64_t{1} << 30;
  const std::string head =
      tarBytes({entry(".strova-keep")}, false) + tarHeader(entry("bomb"), size);
  writeFile(archive_, gzipWithZeros(head, size, std::string(1024, '\0')));
  EXPECT_LT(fs::file_size(archive_), 2U << 20);
  const RunResult r = runLimited({"--dry-run", archive_, target_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "C 'bomb'\n");
  EXPECT_LT(r.maxRssKb, kMaxRssKb);
}

// An archive cut short at every length, and damaged at every fifth byte:
// every run ends with status 0 or 1 and at most a one-line message, and
// leaves nothing outside the target.
TEST_F(HostileDeploy, DamagedArchivesFailCleanly) {
  const std::string whole = gzipBytes(tarBytes({
      entry(".strova-keep", "kept/\n"),
      entry("dir/", "", '5'),
      entry("dir/a.txt", std::string(700, 'a')),
      entry("c.txt", "c"),
  }));
  std::vector<std::pair<std::string, std::string>> damaged;  // what, bytes
  for (size_t n = 0; n < whole.size(); ++n) {
    damaged.emplace_back("cut at " + std::to_string(n), whole.substr(0, n));
    if (n % 5 != 0) continue;
    damaged.emplace_back("damaged at " + std::to_string(n), whole);
    damaged.back().second[n] = static_cast<char>(damaged.back().second[n] ^ 0x55);
  }
  const std::string before = outsideState();
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    fs::remove_all(target_);
    fs::create_directories(target_);
    writeFile(archive_, bytes);
    const RunResult r = runLimited({archive_, target_});
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.err;
    EXPECT_TRUE(r.status == 0 ? r.err.empty() : isOneLine(r.err)) << r.err;
  }
  EXPECT_EQ(outsideState(), before);
}

}  // namespace
}  // namespace strova
