/*
 * Tests findMember against gzip-compressed tar files written into a temporary directory. Each test
 * stores bytes through the FindMember fixture, looks up a name and compares the outcome with an
 * expected text; lookup turns that outcome into one string. The cases cover exact name matching,
 * stopping at the first match without reading further, names from pax records, long names and the
 * ustar prefix, header-only entry types, multi-member gzip, files that are no archives, open and
 * read errors, and running out of memory.
 */
#include "archive/archive.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "archive_fixtures.h"
#include "fixtures.h"

namespace strova {
namespace {

using testing::entry;
using testing::gzipBytes;
using testing::tarBytes;
using testing::TarEntry;
using testing::tarHeader;
using testing::TempDir;
using testing::writeFile;

constexpr std::string_view kKeep = ".strova-keep";

// The lookup's three outcomes as one comparable text.
std::string lookup(const std::string& path, std::string_view name = kKeep) {
  // findMember gives one of three outcomes: an error, an empty optional when the archive ends
  // without the name, or the member's content. The prefixes keep them apart, so an empty member
  // reads "found: " and not "end of archive".
  Result<std::optional<std::string>> found = findMember(path, name);
  if (!found) return "error: " + found.error().message();
  if (!*found) return "end of archive";
  return "found: " + **found;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// In a child process: leaves room for the pass, not for the member.
int lookupWithLittleMemory(const std::string& path) {
  // The first field of /proc/self/statm is the process's total size in pages. The limit is that
  // size, taken as 4096-byte pages, plus 32 MiB, so the pass fits but a 64 MiB member does not.
  long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) return 2;
  std::fclose(statm);
  const rlim_t room = static_cast<rlim_t>(pages) * 4096 + (32 << 20);
  const rlimit limit{room, room};
  // RLIMIT_AS caps the whole address space of the process, so this only runs in a death test's
  // child. Exit codes 2 and 3 tell a setup failure apart from a wrong outcome, which is 1.
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  return lookup(path) == "error: member too large: cannot allocate memory" ? 0 : 1;
}

class FindMember : public ::testing::Test {
 protected:
  std::string archive(std::string_view bytes) {
    // Each call takes a new numbered name, so the archives of one test never overwrite each other.
    std::string path = dir_ / ("a" + std::to_string(count_++) + ".tar.gz");
    writeFile(path, bytes);
    return path;
  }
  std::string tarGz(const std::vector<TarEntry>& entries) {
    return archive(gzipBytes(tarBytes(entries)));
  }

  TempDir dir_;
  int count_ = 0;
};

TEST_F(FindMember, MatchesTheExactNameOnly) {
  struct Case {
    std::string stored;
    std::string want;
  };
  // Only a stored name equal byte for byte to kKeep matches. A leading "./" or "/", a trailing
  // slash, a directory part, or one character more or less all count as other names.
  const Case cases[] = {
      {".strova-keep", "found: rules"},     {"./.strova-keep", "end of archive"},
      {"/.strova-keep", "end of archive"},  {".strova-keep/", "end of archive"},
      {"a/.strova-keep", "end of archive"}, {".strova-keep2", "end of archive"},
      {".strova-kee", "end of archive"},
  };
  for (const Case& c : cases) {
    std::string path = tarGz({entry("first", "x"), entry(c.stored, "rules")});
    EXPECT_EQ(lookup(path), c.want) << c.stored;
  }
}

TEST_F(FindMember, FirstOfTwoWinsAndNothingAfterItIsRead) {
  std::string tar = tarBytes({entry("big", testing::noise(300000)), entry(".buildinfo", "one"),
                              entry(".buildinfo", "two")},
                             false);
  // Whatever follows the first match is damage: a second gzip member that
  // is not gzip at all.
  std::string first = tar.substr(0, 512 + 300032 + 512 + 512);
  // The first gzip member ends right after the first ".buildinfo" content: 512 bytes for big's
  // header, 300032 for its 300000 bytes padded to whole 512-byte blocks, then that entry's header
  // and one content block. The garbage after it goes unnoticed only if the lookup stops at the
  // match.
  std::string path = archive(gzipBytes(first) + "this is no gzip member header at all");
  EXPECT_EQ(lookup(path, ".buildinfo"), "found: one");

  std::string whole = archive(gzipBytes(tar));
  // With both copies present, the first one's content is returned.
  EXPECT_EQ(lookup(whole, ".buildinfo"), "found: one");
}

TEST_F(FindMember, DamageAfterTheMemberGoesUnnoticed) {
  std::string tar = tarBytes({entry(".buildinfo", "{}"), entry("noise", testing::noise(100000))});
  std::string gz = gzipBytes(tar);
  // Half of the compressed bytes still hold the first entry whole, so it is found. A name that is
  // absent makes the pass read on into the cut and end with "unexpected EOF".
  std::string cut = archive(gz.substr(0, gz.size() / 2));
  EXPECT_EQ(lookup(cut, ".buildinfo"), "found: {}");
  EXPECT_EQ(lookup(cut, "missing"), "error: unexpected EOF");

  // A second member whose stored block has a length that fails its check.
  std::string first = gzipBytes(tar.substr(0, 1024));
  // The first member holds the 1024 bytes of .buildinfo's header and content block. In the second
  // member, after its 10-byte header, 0x01 marks a final stored block, and LEN 5 with NLEN 0 fails
  // the one's complement check. The error names the offset past those 5 bytes, first.size() + 15.
  std::string broken =
      archive(first + testing::gzipHeader() + std::string("\x01\x05\x00\x00\x00hello", 10));
  EXPECT_EQ(lookup(broken, ".buildinfo"), "found: {}");
  EXPECT_EQ(lookup(broken, "missing"),
            "error: flate: corrupt input before offset " + std::to_string(first.size() + 15));
}

TEST_F(FindMember, HeaderOnlyTypesGiveEmptyContent) {
  for (char type : {'1', '2', '3', '4', '5', '6'}) {
    // The size field claims 512 bytes, but for link, device, directory and FIFO types the next
    // block is not taken as content. So the lookup returns empty content, not the Z bytes.
    std::string tar = tarHeader(entry(".strova-keep", "", type, "t"), 512) +
                      std::string(512, 'Z');  // what the size claims is not content
    std::string path = archive(gzipBytes(tar));
    EXPECT_EQ(lookup(path), "found: ") << type;
  }
}

TEST_F(FindMember, NamesFromPaxLongNameAndPrefixAreFound) {
  std::string pax =
      tarHeader(entry("PaxHeaders/x", testing::paxRecord("path", ".strova-keep"), 'x')) +
      testing::paxRecord("path", ".strova-keep");
  // The pax header and its record fill two blocks. The record's path then names the next entry,
  // stored as "other", so a lookup by kKeep finds that entry's content.
  pax.resize(1024, '\0');
  pax += tarHeader(entry("other", "pax")) + std::string("pax").append(509, '\0');
  EXPECT_EQ(lookup(archive(gzipBytes(pax))), "found: pax");

  // A name of 161 characters, longer than the 100-byte ustar name field, is still matched whole.
  std::string longName(150, 'd');
  longName += "/.buildinfo";
  EXPECT_EQ(lookup(tarGz({entry(longName, "long")}), longName), "found: long");

  std::string prefixed = tarBytes({entry("name", "prefixed")});
  // Offset 345 is the ustar prefix field, so the name read is the prefix, a slash, then the name.
  testing::patchHeader(prefixed, 0, 345, "some/dir");
  EXPECT_EQ(lookup(archive(gzipBytes(prefixed)), "some/dir/name"), "found: prefixed");
}

TEST_F(FindMember, OutcomesOfFilesThatAreNoArchives) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string want;
  };
  // An empty file gives plain "EOF", while bytes cut short give "unexpected EOF". An empty gzip
  // stream holds no tar header and reads as the end of the archive. The 600 bytes of text fill a
  // block whose checksum does not hold.
  const Case cases[] = {
      {"empty file", "", "error: EOF"},
      {"empty gzip", gzipBytes(""), "end of archive"},
      {"plain tar", tarBytes({entry(".strova-keep")}), "error: gzip: invalid header"},
      {"short gzip text", gzipBytes("hello"), "error: unexpected EOF"},
      {"gzip text", gzipBytes(std::string(600, 'h')), "error: tar: invalid tar header"},
      {"short file", "\x1f\x8b", "error: unexpected EOF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lookup(archive(c.bytes)), c.want) << c.name;
  }
}

TEST_F(FindMember, OpenAndReadErrorsNameThePath) {
  const std::string missing = dir_ / "missing.tar.gz";
  EXPECT_EQ(lookup(missing), "error: open " + missing + ": no such file or directory");
  // Opening a directory succeeds; the failure shows only on reading it.
  EXPECT_EQ(lookup(dir_.path()), "error: read " + dir_.path() + ": is a directory");
}

TEST_F(FindMember, MultiMemberGzipReadsLikeOne) {
  std::string tar =
      tarBytes({entry("a", "alpha"), entry(".strova-keep", "keep"), entry("b", "beta")});
  // Cut inside the second header, inside content and inside the fill.
  std::string gz = gzipBytes(tar.substr(0, 700)) + gzipBytes(tar.substr(700, 300)) +
                   gzipBytes(tar.substr(1000, 1040)) + gzipBytes(tar.substr(2040));
  // The tar is split into four gzip members at byte offsets that are not on block boundaries. The
  // reader joins them, so both the lookup and a full pass see the three entries as if from one
  // member.
  EXPECT_EQ(lookup(archive(gz)), "found: keep");
  EXPECT_EQ(testing::readArchive(archive(gz)).entries.size(), 3U);
}

TEST_F(FindMember, RunningOutOfMemoryIsAnError) {
  if (kAddressSanitizer) GTEST_SKIP() << "an address space limit breaks the sanitizer";
  std::string path = tarGz({entry(".strova-keep", std::string(64 << 20, 'k'))});
  // EXPECT_EXIT runs the lookup in a child process, so the address space limit never reaches the
  // test process.
  EXPECT_EXIT(std::exit(lookupWithLittleMemory(path)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace strova
