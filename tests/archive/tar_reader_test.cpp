/*
 * Drives the tar reader behind ArchivePass through hand-built and tool-written archives and checks
 * what it reports. Hand-built streams come from tarHeader, tarBytes and the local metaEntry. Each
 * is gzipped and written to a fresh file in the fixture's temporary directory. readArchive then
 * collects each entry's name, type flag, content and the error that ended the pass, and summary
 * flattens that into one line so each case compares a single string. A few tests call ArchivePass
 * directly to check the order of next, read and closeGzip calls, and SparseTar adds a real sparse
 * file archived by GNU tar.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_fixtures.h"
#include "fixtures.h"

namespace strova {
namespace {

using namespace std::string_literals;
using testing::entry;
using testing::gzipBytes;
using testing::PassResult;
using testing::paxRecord;
using testing::tarBytes;
using testing::tarHeader;

// A meta entry ('x', 'g', 'L', 'K') with `content`, filled to whole blocks.
std::string metaEntry(char type, const std::string& content, std::string name = "meta") {
  std::string out = tarHeader(entry(std::move(name), content, type)) + content;
  // Pads to the next 512-byte boundary: 10 bytes of content give 512 + 10 = 522, and (522 + 511) /
  // 512 * 512 = 1024, so two whole blocks; empty content leaves the single header block.
  out.resize((out.size() + 511) / 512 * 512, '\0');
  return out;
}

// Names and type flags of every entry, then how the pass ended.
std::string summary(const PassResult& r) {
  std::string out;
  for (const testing::SeenEntry& e : r.entries) {
    // A flag of 0 prints as NUL so it cannot be mistaken for the character '0', which is what the
    // reader reports for old-style regular files.
    out += e.name + "[" + (e.typeflag == 0 ? "NUL"s : std::string(1, e.typeflag)) +
           "]=" + e.content + " ";
  }
  // An empty error means the pass ended cleanly; any other text is wrapped as <message>, so one
  // expected string fixes both the entries seen and how reading stopped.
  return out + (r.error.empty() ? "<end>" : "<" + r.error + ">");
}

class TarReader : public ::testing::Test {
 protected:
  // Hand-built tar bytes are gzipped before reading; passFile takes bytes that are already
  // compressed, such as files written by gzip or tarfile.
  PassResult pass(const std::string& tar) { return passFile(gzipBytes(tar)); }
  PassResult passFile(const std::string& bytes) {
    // count_ gives each call its own file, a0, a1 and so on, so several passes in one test never
    // overwrite a file an earlier pass read.
    std::string path = dir_ / ("a" + std::to_string(count_++));
    testing::writeFile(path, bytes);
    return testing::readArchive(path);
  }

  testing::TempDir dir_;
  int count_ = 0;
};

TEST_F(TarReader, EndOfArchiveRules) {
  // With false, tarBytes stops after the entry's one content block, leaving each case to add or
  // cut the end-of-archive blocks itself.
  const std::string one = tarBytes({entry("a", "abc")}, false);  // two blocks
  const std::string zero(512, '\0');
  struct Case {
    std::string name;
    std::string tar;
    std::string want;
  };
  // Running out of data at a block boundary, or inside an entry's fill after its content, is a
  // clean end, and junk after two zero blocks is never read. A zero block followed by a header is
  // refused. Data stopping inside a header, inside content or inside the block after a zero block
  // is unexpected EOF. Cutting at 514 bytes leaves the header plus "ab", which the entry still
  // reports before the error.
  const Case cases[] = {
      {"two zero blocks", one + zero + zero + "trailing junk", "a[0]=abc <end>"},
      {"no zero blocks", one, "a[0]=abc <end>"},
      {"one zero block", one + zero, "a[0]=abc <end>"},
      {"inside the fill", one.substr(0, 512 + 100), "a[0]=abc <end>"},
      {"right after content", one.substr(0, 512 + 3), "a[0]=abc <end>"},
      {"empty stream", "", "<end>"},
      {"zero then non-zero", one + zero + one, "a[0]=abc <tar: invalid tar header>"},
      {"zero then part block", one + zero + zero.substr(0, 100), "a[0]=abc <unexpected EOF>"},
      {"part header", one + one.substr(0, 300), "a[0]=abc <unexpected EOF>"},
      {"cut content", one.substr(0, 512 + 2), "a[0]=ab <unexpected EOF>"},
      {"header only", one.substr(0, 512), "a[0]= <unexpected EOF>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summary(pass(c.tar)), c.want) << c.name;
  }
}

TEST_F(TarReader, CutContentIsAnErrorWhetherReadOrSkipped) {
  std::string path = dir_ / "cut";
  // 2000 bytes of content cut to 1500 bytes of stream leave the header block and 1500 - 512 = 988
  // content bytes, fewer than the header claims.
  const std::string tar = tarBytes({entry("a", std::string(2000, 'a'))}, false).substr(0, 1500);
  testing::writeFile(path, gzipBytes(tar));

  Result<ArchivePass> reading = ArchivePass::open(path);
  ASSERT_TRUE(reading);
  ASSERT_TRUE(reading->next());
  std::vector<char> buf(4096);
  // What is there comes first; the cut shows on the next call, and stays.
  EXPECT_EQ(reading->read(buf), 1500U - 512U);
  EXPECT_EQ(reading->read(buf).error().message(), "unexpected EOF");
  EXPECT_EQ(reading->next().error().message(), "unexpected EOF");

  // The second pass calls next again without reading, so skipping the rest of the content must
  // meet the cut too, and the error then persists for both next and read.
  Result<ArchivePass> skipping = ArchivePass::open(path);
  ASSERT_TRUE(skipping);
  ASSERT_TRUE(skipping->next());
  EXPECT_EQ(skipping->next().error().message(), "unexpected EOF");
  EXPECT_EQ(skipping->next().error().message(), "unexpected EOF");
  EXPECT_EQ(skipping->read(buf).error().message(), "unexpected EOF");
}

TEST_F(TarReader, EndIsSticky) {
  std::string path = dir_ / "end";
  testing::writeFile(path, gzipBytes(tarBytes({entry("a", "abc")})));
  Result<ArchivePass> p = ArchivePass::open(path);
  ASSERT_TRUE(p);
  char buf[8];
  EXPECT_EQ(p->read(buf), 0U);  // before the first entry there is no content
  ASSERT_NE(p->next().value(), nullptr);
  // Content of 3 bytes read through a 2-byte span and then an 8-byte buffer gives 2, then 1, then
  // 0 at its end.
  EXPECT_EQ(p->read(std::span(buf, 2)), 2U);
  EXPECT_EQ(p->read(buf), 1U);
  EXPECT_EQ(p->read(buf), 0U);
  // Once the archive has ended, next keeps returning a null entry rather than an error, read stays
  // at 0, and closeGzip still succeeds.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(p->next().value(), nullptr);
  EXPECT_EQ(p->read(buf), 0U);
  EXPECT_TRUE(p->closeGzip());
}

TEST_F(TarReader, TypeFlagsAndContent) {
  // The second argument of tarHeader sets the stored size. "old" has a NUL flag and 3 bytes in one
  // block, and "olddir/" has a NUL flag with a trailing slash. The directory claims 1024 bytes and
  // the link 700, yet the next header follows each at once.
  std::string tar =
      tarHeader(entry("old", "", '\0'), 3) + "old"s.append(509, '\0') +
      tarHeader(entry("olddir/", "", '\0')) + tarHeader(entry("dir/", "", '5'), 1024) +
      tarHeader(entry("link", "", '2', "target"), 700) + tarHeader(entry("fifo", "", '6')) +
      metaEntry('7', "contiguous", "seven") + metaEntry('Z', "unknown", "zed");
  PassResult r = pass(tar);
  // A NUL flag reads as '0', or as '5' when the name ends in a slash. Directories and links
  // consume no content whatever size they state, while '7' and the unknown 'Z' keep theirs as
  // data.
  EXPECT_EQ(summary(r),
            "old[0]=old olddir/[5]= dir/[5]= link[2]= fifo[6]= seven[7]=contiguous zed[Z]=unknown "
            "<end>");
  ASSERT_EQ(r.entries.size(), 7U);
  EXPECT_EQ(r.entries[3].linkname, "target");
  EXPECT_EQ(r.entries[3].size, 700);  // as stored, though it has no content
}

TEST_F(TarReader, PaxHeadersApplyToTheNextEntryOnly) {
  // The first extended header is followed directly by a second, and neither "first" nor "lt" shows
  // in the result, so only the last one before the entry counts. Its path and size replace the
  // header's name and zero size, so 5 bytes of content are read. The empty linkpath leaves the
  // header's link name "own", and the mtime, uid and xattr records are accepted.
  std::string tar =
      metaEntry('x', paxRecord("path", "first") + paxRecord("linkpath", "lt")) +
      metaEntry('x', paxRecord("path", "long/pax/name") + paxRecord("size", "5") +
                         paxRecord("linkpath", "") + paxRecord("mtime", "1.5") +
                         paxRecord("uid", "1000") + paxRecord("SCHILY.xattr.a", "b")) +
      tarHeader(entry("short", "", '0', "own")) + "12345"s.append(507, '\0') +
      tarHeader(entry("plain", "p")) + "p"s.append(511, '\0');
  PassResult r = pass(tar);
  // "plain" has no extended header of its own and keeps its header values.
  EXPECT_EQ(summary(r), "long/pax/name[0]=12345 plain[0]=p <end>");
  ASSERT_EQ(r.entries.size(), 2U);
  EXPECT_EQ(r.entries[0].linkname, "own");
  EXPECT_EQ(r.entries[0].size, 5);
}

TEST_F(TarReader, BadPaxRecordsAreInvalidHeaders) {
  // Each record set is malformed once: a length of 8 for a 9-byte record, a size with a letter or
  // a minus sign, a non-numeric uid, an mtime with a unit, a path holding a NUL. The pass fails at
  // the extended header, so not even f is reported.
  for (std::string records :
       {"8 path=x\n"s, paxRecord("size", "12x"), paxRecord("size", "-1"), paxRecord("uid", "u"),
        paxRecord("mtime", "1.5s"), paxRecord("path", "a\0b"s)}) {
    std::string tar = metaEntry('x', records) + tarBytes({entry("f", "")});
    EXPECT_EQ(summary(pass(tar)), "<tar: invalid tar header>") << records;
  }
}

TEST_F(TarReader, GlobalHeadersAreEntriesOfTheirOwn) {
  // Each 'g' entry is reported itself, and the first takes its name from its own path record. Its
  // bad mtime fails nothing, and none of its records reach "a". The 'x' naming "lost" precedes a
  // 'g' that keeps its own name, so extended records are not applied to global headers.
  std::string tar = metaEntry('g', paxRecord("path", "global-name") + paxRecord("mtime", "x"),
                              "pax_global_header") +
                    tarBytes({entry("a", "content")}, false) +
                    metaEntry('g', paxRecord("comment", "c"), "pax_global_header") +
                    metaEntry('x', paxRecord("path", "lost")) +
                    metaEntry('g', paxRecord("size", "9"), "second");
  PassResult r = pass(tar);
  EXPECT_EQ(summary(r), "global-name[g]= a[0]=content pax_global_header[g]= second[g]= <end>");
  // Indices 0, 2 and 3 are the three global headers; each reports mode and size 0, despite the
  // size record of 9 in the last.
  for (size_t i : {0, 2, 3}) {
    EXPECT_EQ(r.entries[i].mode, 0);
    EXPECT_EQ(r.entries[i].size, 0);
  }
}

TEST_F(TarReader, GnuLongNamesWinOverPax) {
  std::string longName(300, 'n');
  // The 'L' content is 300 name bytes, a NUL and junk. The name is cut at the NUL and replaces
  // both the pax path and the header's "short", and the 'K' entry likewise replaces the link name
  // "t". The empty 'L' before "kept" changes nothing.
  std::string tar = metaEntry('x', paxRecord("path", "pax-name")) +
                    metaEntry('L', longName + "\0junk"s, "././@LongLink") +
                    metaEntry('K', "long/link/target\0"s, "././@LongLink") +
                    tarBytes({entry("short", "x", '0', "t")}, false) +
                    metaEntry('L', "", "././@LongLink") + tarBytes({entry("kept", "y")});
  PassResult r = pass(tar);
  EXPECT_EQ(summary(r), longName + "[0]=x kept[0]=y <end>");
  EXPECT_EQ(r.entries[0].linkname, "long/link/target");
}

TEST_F(TarReader, MetaEntriesAreBounded) {
  // big is exactly 1 << 20 = 1048576 bytes, an 'f' and then NULs, so as a long name it reads as
  // "f".
  std::string big = "f"s + std::string((1 << 20) - 1, '\0');
  // A long name of exactly that size is accepted and renames "g" to "f"; one byte more makes it an
  // invalid header, and an extended header of 1 + 1048576 bytes is refused as well.
  EXPECT_EQ(summary(pass(metaEntry('L', big) + tarBytes({entry("g", "")}))), "f[0]= <end>");
  EXPECT_EQ(summary(pass(metaEntry('L', big + "n") + tarBytes({entry("f", "")}))),
            "<tar: invalid tar header>");
  EXPECT_EQ(summary(pass(metaEntry('x', std::string(1, 'x') + big) + tarBytes({entry("f", "")}))),
            "<tar: invalid tar header>");
}

TEST_F(TarReader, HeaderFormats) {
  // base is one entry "name" with 4 bytes of data; each case overwrites header bytes at a ustar
  // offset: 100 mode, 108 uid, 124 size, 257 magic, 345 prefix.
  const std::string base = tarBytes({entry("name", "data")}, false);
  struct Case {
    std::string name;
    size_t offset;
    std::string bytes;
    std::string want;
  };
  // The prefix joins the name only under ustar or star magic; with the magic zeroed or in GNU
  // form, the same bytes are ignored. The star cases put "tar\0" at 345 + 131 + 32 = 508, which
  // selects a 131-byte prefix; the bad-time case puts an 'x' at 345 + 131 = 476. Base-256 size and
  // mode are read, but a negative size and an octal field with a space are refused.
  const Case cases[] = {
      {"ustar prefix", 345, "pre/fix", "pre/fix/name[0]=data <end>"},
      {"v7 has no prefix", 257, "\0\0\0\0\0\0\0\0"s + std::string(88, '\0') + "pre",
       "name[0]=data <end>"},
      {"gnu has no prefix", 257, "ustar  \0"s + std::string(80, '\0') + "pre",
       "name[0]=data <end>"},
      {"star prefix", 345, "star/pre"s + std::string(123, '\0') + std::string(32, '\0') + "tar\0"s,
       "star/pre/name[0]=data <end>"},
      {"base-256 size", 124, "\x80\0\0\0\0\0\0\0\0\0\0\x04"s, "name[0]=data <end>"},
      {"base-256 mode", 100, "\x80\0\0\0\0\0\x01\xed"s, "name[0]=data <end>"},
      {"negative size", 124, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfc"s,
       "<tar: invalid tar header>"},
      {"bad octal", 108, "12 34\0\0\0"s, "<tar: invalid tar header>"},
      {"bad star time", 345, std::string(131, '\0') + "x"s + std::string(31, '\0') + "tar\0"s,
       "<tar: invalid tar header>"},
  };
  for (const Case& c : cases) {
    std::string tar = base;
    // The accepted cases show that a header patched by patchHeader still passes its checksum, so
    // these cases test field parsing alone.
    testing::patchHeader(tar, 0, c.offset, c.bytes);
    EXPECT_EQ(summary(pass(tar)), c.want) << c.name;
  }
  std::string tar = base;
  tar[0] = 'N';  // checksum no longer matches
  EXPECT_EQ(summary(pass(tar)), "<tar: invalid tar header>");

  // After this patch the header is accepted again despite the 'N' written above, and the base-256
  // mode bytes read back as 0755.
  testing::patchHeader(tar, 0, 100, "\x80\0\0\0\0\0\x01\xed"s);
  EXPECT_EQ(pass(tar).entries.at(0).mode, 0755);
}

// Archives as GNU tar and python's tarfile write them, compressed by gzip.
TEST_F(TarReader, ReadsWhatCommonWritersWrite) {
  // The name is 2 + 120 + 1 + 110 = 233 characters; even split at its last slash the base name has
  // 110, over the 100-byte name field, so each writer needs its long-name extension.
  const std::string longName = "d/" + std::string(120, 'l') + "/" + std::string(110, 'm');
  std::filesystem::create_directories(dir_ /
                                      std::filesystem::path(longName).parent_path().string());
  testing::writeFile(dir_ / longName, "deep");
  testing::writeFile(dir_ / "d/\xc3\xa9t\xc3\xa9", "summer");
  testing::writeFile(dir_ / "d/empty", "");
  std::filesystem::create_symlink("empty", dir_ / "d/link");

  // --sort=name fixes the order, so one expected line serves both formats, with each directory
  // listed before its contents.
  const std::string expected = "d/[5]= d/empty[0]= d/link[2]= d/" + std::string(120, 'l') +
                               "/[5]= " + longName + "[0]=deep d/\xc3\xa9t\xc3\xa9[0]=summer <end>";
  for (std::string format : {"gnu", "posix"}) {
    testing::RunResult r = testing::run(
        "/usr/bin/tar", {"--format=" + format, "--sort=name", "-cf", "t.tar", "d"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // With -f, gzip replaces the t.tar.gz left by the previous format.
    r = testing::run("/usr/bin/gzip", {"-f", "t.tar"}, dir_.path());  // stores the file name
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(summary(passFile(testing::readFile(dir_ / "t.tar.gz"))), expected) << format;
  }

  // With pax_headers set, tarfile writes a global header first, reported as its own 'g' entry,
  // then the two added files.
  testing::RunResult r =
      testing::run("/usr/bin/env",
                   {"python3", "-c",
                    "import tarfile\n"
                    "with tarfile.open('py.tar.gz', 'w:gz', format=tarfile.PAX_FORMAT,\n"
                    "                  pax_headers={'comment': 'global'}) as t:\n"
                    "    t.add('d/empty')\n"
                    "    t.add('" +
                        longName + "')\n"},
                   dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(summary(passFile(testing::readFile(dir_ / "py.tar.gz"))),
            "././@PaxHeader[g]= d/empty[0]= " + longName + "[0]=deep <end>");
}

// Sparse files as GNU tar writes them, in each of its formats.
class SparseTar : public TarReader {
 protected:
  // A file of 1 MiB with eight 4 KiB runs of data and holes between them.
  std::string makeSparseFile() {
    // Run i goes at (2i + 1) * 65536, from 65536 up to 15 * 65536 = 983040, ending at 987136.
    // ftruncate to 1048576 leaves a trailing hole, and the bytes read back include every hole as
    // zeros.
    std::string path = dir_ / "sp";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    for (int i = 0; i < 8; ++i) {
      std::string run = testing::noise(4096, static_cast<unsigned>(i));
      EXPECT_EQ(::pwrite(fd, run.data(), run.size(), (i * 2 + 1) * 65536), 4096);
    }
    EXPECT_EQ(::ftruncate(fd, 1 << 20), 0);
    ::close(fd);
    return testing::readFile(path);
  }

  std::string gnuTar(const std::vector<std::string>& options) {
    // The caller's options come before -cf, and the archive is read back uncompressed; pass gzips
    // it afterwards.
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-cf", "sp.tar", "sp"});
    testing::RunResult r = testing::run("/usr/bin/tar", args, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return testing::readFile(dir_ / "sp.tar");
  }
};

TEST_F(SparseTar, ContentIsExpandedWithHolesAsZeros) {
  const std::string file = makeSparseFile();
  struct Case {
    std::vector<std::string> options;
    char typeflag;
  };
  // Old GNU format stores the file with flag 'S', while the three pax sparse versions report a
  // regular '0' entry; each must expand back to the whole 1 MiB file.
  const Case cases[] = {
      {{"--format=gnu", "--sparse"}, 'S'},
      {{"--format=posix", "--sparse-version=0.0"}, '0'},
      {{"--format=posix", "--sparse-version=0.1"}, '0'},
      {{"--format=posix", "--sparse-version=1.0"}, '0'},
  };
  for (const Case& c : cases) {
    std::string tar = gnuTar(c.options);
    if (c.typeflag == 'S') {
      // Offset 156 is the type flag, and 482 is where the old GNU header marks an extension block,
      // which eight runs need since the header holds only four map entries.
      ASSERT_EQ(tar[156], 'S');
      ASSERT_NE(tar[482], 0) << "the map should need an extension block";
    }
    PassResult r = pass(tar + "trailing junk is never read");
    ASSERT_EQ(r.entries.size(), 1U) << c.options.back() << " " << r.error;
    // An empty error confirms that reading stopped at GNU tar's end blocks before the appended
    // junk.
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.entries[0].name, "sp") << c.options.back();
    EXPECT_EQ(r.entries[0].typeflag, c.typeflag);
    EXPECT_EQ(r.entries[0].size, 1 << 20);
    // EXPECT_TRUE on == keeps a mismatch from printing two 1 MiB strings.
    EXPECT_TRUE(r.entries[0].content == file) << c.options.back();
  }
}

TEST_F(SparseTar, InconsistentMapsAreInvalidHeaders) {
  // Builds a pax sparse entry of logical size 100 with a two-run map and `stored` declared in its
  // header; 512 'd' bytes follow as the stored data block.
  auto sparse = [](const std::string& map, int64_t stored) {
    return metaEntry('x', paxRecord("GNU.sparse.size", "100") +
                              paxRecord("GNU.sparse.numblocks", "2") +
                              paxRecord("GNU.sparse.map", map)) +
           tarHeader(entry("s", "", '0'), stored) + std::string(512, 'd');
  };
  PassResult good = pass(sparse("10,5,90,10", 15));
  EXPECT_EQ(good.error, "");
  ASSERT_EQ(good.entries.size(), 1U);
  // Map "10,5,90,10" places 5 stored bytes at offset 10 and 10 at offset 90: 10 zeros, 5 'd', 90 -
  // 15 = 75 zeros, then 10 'd', 100 bytes from 15 stored.
  EXPECT_EQ(good.entries[0].content,
            std::string(10, '\0') + "ddddd" + std::string(75, '\0') + std::string(10, 'd'));
  for (auto [map, stored] : std::initializer_list<std::pair<std::string, int64_t>>{
           {"10,5,95,10", 15},  // runs past the size
           {"10,5,12,10", 15},  // overlapping runs
           {"10,5,90,10", 16},  // more data stored than the runs take
           {"10,5,90", 15},     // a number short
           {"10,5,90,x", 15}}) {
    EXPECT_EQ(summary(pass(sparse(map, stored))), "<tar: invalid tar header>") << map;
  }
  // The header after the extended header and its one block of records is the regular one; setting
  // its type flag at 156 to '5' gives a directory a sparse map, which is refused too.
  std::string onDirectory = sparse("10,5,90,10", 15);
  testing::patchHeader(onDirectory, 2, 156, "5");
  EXPECT_EQ(summary(pass(onDirectory)), "<tar: invalid tar header>");
}

}  // namespace
}  // namespace strova
