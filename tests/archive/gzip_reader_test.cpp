/*
 * Tests GzipReader on in-memory files through decode. decode opens a reader with chosen buffer
 * sizes, takes chunks of bounded size until end, error or a limit, and records close()'s result.
 * The sizes run from one byte to the defaults, with and without a helper thread decoding ahead, so
 * each case checks that refills, header parsing and error timing do not depend on them. The cases
 * cover multi-member streams, every truncation point, header flags and limits, trailer checks,
 * corrupt deflate data with its file offset, what close reports, how far a helper reads, pipes and
 * read errors.
 */
#include "archive/gzip_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "archive_fixtures.h"
#include "fixtures.h"
#include "sys/fd.h"

namespace strova {
namespace {

using testing::gzipHeader;
using testing::GzipHeaderParts;
using testing::gzipMember;
using testing::gzipTrailer;
using testing::noise;
using testing::storedMember;

// Three input bytes and five output bytes force refills inside headers, deflate blocks and
// trailers.
constexpr GzipBufferSizes kTiny{.input = 3, .output = 5};
constexpr GzipBufferSizes kDefault{};
// The same, decoded by a helper thread a few buffers ahead.
constexpr GzipBufferSizes kTinyAhead{.input = 3, .output = 5, .ahead = 2};
// ahead is how many buffers a helper thread may fill beyond what was taken. kDefault and kTiny
// leave it at zero and decode without a helper.
constexpr GzipBufferSizes kDefaultAhead{.ahead = 4};
constexpr GzipBufferSizes kEverySize[] = {kTiny, kDefault, kTinyAhead, kDefaultAhead};

// What a reader made of some bytes.
struct Decoded {
  std::string data;
  std::string error;   // empty when the stream ended cleanly
  std::string closed;  // close()'s message, empty on success
};

UniqueFd memoryFile(std::string_view bytes) {
  // A memfd gives a real file descriptor without touching disk. The offset is rewound so the
  // reader starts at byte 0.
  UniqueFd fd(memfd_create("gz", MFD_CLOEXEC));
  if (!fd || ::write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::lseek(fd.get(), 0, SEEK_SET) != 0) {
    // The failure is recorded but fd is still returned, so the test runs on and fails in its
    // comparisons.
    ADD_FAILURE() << "memory file";
  }
  return fd;
}

// Reads `bytes` as a gzip stream, taking at most `limit` bytes (and `take`
// at a time) before closing.
Decoded decode(std::string_view bytes, GzipBufferSizes sizes = kTiny, size_t take = 7,
               size_t limit = SIZE_MAX) {
  Decoded out;
  UniqueFd fd = memoryFile(bytes);
  Result<GzipReader> gz = GzipReader::open(fd.get(), "mem.gz", sizes);
  if (!gz) {
    out.error = gz.error().message();
    return out;
  }
  while (out.data.size() < limit) {
    // It never asks for more than what is left below limit, so a small limit leaves the reader to
    // be closed mid-stream.
    Result<std::string_view> chunk = gz->next(std::min(take, limit - out.data.size()));
    if (!chunk) {
      out.error = chunk.error().message();
      break;
    }
    // An empty chunk without an error is the clean end of the stream.
    if (chunk->empty()) break;
    EXPECT_LE(chunk->size(), take);
    out.data += *chunk;
  }
  // close runs even after an error, so its result can be checked on its own.
  if (Status st = gz->close(); !st) out.closed = st.error().message();
  return out;
}

TEST(GzipReader, MembersBackToBackReadAsOneStream) {
  const std::string a = "hello, hello, hello, hello world\n";
  const std::string b = noise(3000);
  // The 70000 repeated bytes need back references that reach across many output buffer refills.
  const std::string c(70000, 'c');  // back references across buffer refills
  const std::string bytes = gzipMember(a) + gzipMember(b, {.name = "b.txt", .comment = "noise"}) +
                            gzipMember("", {.extra = std::string(300, 'x'), .headerCrc = true}) +
                            gzipMember(c);
  for (GzipBufferSizes sizes : {kTiny, GzipBufferSizes{1, 1}, kDefault, kTinyAhead,
                                GzipBufferSizes{1, 1, 3}, kDefaultAhead}) {
    for (size_t take : {size_t{1}, size_t{4096}, SIZE_MAX}) {
      Decoded d = decode(bytes, sizes, take);
      const std::string what = std::to_string(sizes.input) + "/" + std::to_string(sizes.output) +
                               "/" + std::to_string(sizes.ahead) + "/" + std::to_string(take);
      EXPECT_EQ(d.error, "") << what;
      EXPECT_TRUE(d.data == a + b + c) << what;
      EXPECT_EQ(d.closed, "");
    }
  }
}

// Every cut of a two-member file is an error, except the one right after
// the first trailer, which ends the stream.
TEST(GzipReader, EveryCutIsReported) {
  const std::string first = gzipMember("first member, first member\n", {.name = "one"});
  const std::string second = gzipMember(noise(700) + std::string(900, 'z'),
                                        {.extra = "ex", .comment = "c", .headerCrc = true});
  const std::string bytes = first + second;
  for (GzipBufferSizes sizes : kEverySize) {
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      Decoded d = decode(std::string_view(bytes).substr(0, cut), sizes);
      // A file with no bytes reads as "EOF", unlike any later cut.
      if (cut == 0) {
        EXPECT_EQ(d.error, "EOF");
      } else if (cut == first.size()) {
        EXPECT_EQ(d.error, "");
        EXPECT_EQ(d.data, "first member, first member\n");
      } else {
        // Every other cut is "unexpected EOF", including one inside the second member's header.
        EXPECT_EQ(d.error, "unexpected EOF") << "cut at " << cut;
      }
    }
  }
}

TEST(GzipReader, HeaderChecks) {
  const std::string body = testing::rawDeflate("data") + gzipTrailer("data");
  std::string badCrc = gzipHeader({.name = "n", .headerCrc = true});
  // With headerCrc set, the CRC-16 is the header's last two bytes, so flipping a bit there must
  // fail the check.
  badCrc.back() ^= 1;
  std::string badMethod = gzipHeader();
  // Byte 2 is the compression method, which gzip defines as 8 for deflate.
  badMethod[2] = 7;
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  // Name and comment are written with their NUL: 511 characters make 512 bytes and pass, 512 make
  // 513 and are refused. Of the cuts, 12 is the 10-byte fixed header plus two name bytes without
  // the NUL. 14 is the header, the two-byte extra length and two of five extra bytes. 11 stops
  // inside the two CRC bytes.
  const Case cases[] = {
      {"not gzip", "PK\x03\x04 this is a zip file", "gzip: invalid header"},
      {"method", badMethod + body, "gzip: invalid header"},
      {"header crc", badCrc + body, "gzip: invalid header"},
      {"name of 511", gzipHeader({.name = std::string(511, 'n')}) + body, ""},
      {"name of 512", gzipHeader({.name = std::string(512, 'n')}) + body, "gzip: invalid header"},
      {"comment of 512", gzipHeader({.comment = std::string(512, 'c')}) + body,
       "gzip: invalid header"},
      {"name cut", gzipHeader({.name = "name"}).substr(0, 12), "unexpected EOF"},
      {"extra cut", gzipHeader({.extra = "extra"}).substr(0, 14), "unexpected EOF"},
      {"crc cut", gzipHeader({.headerCrc = true}).substr(0, 11), "unexpected EOF"},
      {"nine bytes", gzipHeader().substr(0, 9), "unexpected EOF"},
      {"one byte", "\x1f", "unexpected EOF"},
      {"empty", "", "EOF"},
  };
  for (GzipBufferSizes sizes : {kTiny, kTinyAhead}) {
    for (const Case& c : cases) {
      Decoded d = decode(c.bytes, sizes);
      EXPECT_EQ(d.error, c.error) << c.name;
      if (c.error.empty()) {
        EXPECT_EQ(d.data, "data") << c.name;
      }
    }
  }
}

TEST(GzipReader, ErrorsWaitUntilTheDataBeforeThemIsTaken) {
  const std::string data = noise(5000);
  const std::string member = gzipMember(data);
  std::string badCrc = member;
  // The trailer's last 8 bytes are the little-endian CRC-32 and then the length mod 2^32. Offset
  // size-8 is the CRC's first byte and the last byte belongs to the length; both mismatches read
  // as "invalid checksum".
  badCrc[badCrc.size() - 8] ^= 1;
  std::string badSize = member;
  badSize[badSize.size() - 1] ^= 1;
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  // Bytes after a trailer are read as the next member's header. Garbage and zeros are refused, and
  // a partial header is "unexpected EOF".
  const Case cases[] = {
      {"crc", badCrc, "gzip: invalid checksum"},
      {"size", badSize, "gzip: invalid checksum"},
      {"garbage after trailer", member + "garbage after the trailer", "gzip: invalid header"},
      {"zeros after trailer", member + std::string(512, '\0'), "gzip: invalid header"},
      {"short header after trailer", member + "\x1f\x8b\x08", "unexpected EOF"},
  };
  for (GzipBufferSizes sizes : kEverySize) {
    for (const Case& c : cases) {
      Decoded d = decode(c.bytes, sizes);
      // Each error comes only after all 5000 bytes were handed out, even when a helper met it
      // earlier.
      EXPECT_EQ(d.error, c.error) << c.name;
      EXPECT_TRUE(d.data == data) << c.name;
    }
  }
}

TEST(GzipReader, CorruptDeflateDataNamesItsOffsetInTheFile) {
  // A final block of the reserved type 3, and a stored block whose length
  // fails its one's complement check.
  const std::string badType = gzipHeader() + "\x07" + std::string(20, '\0');
  const std::string badStored =
      gzipHeader() + std::string("\x01\x05\x00\x00\x00hello", 10) + gzipTrailer("hello");
  const std::string lead = gzipMember("lead");
  struct Case {
    std::string bytes;
    uint64_t offset;
  };
  // Byte 0x07 sets the final bit and the reserved type 3 right after the 10-byte header, hence
  // offset 11. The stored block fails after its 1-byte header and 4 length bytes, hence 15.
  // Offsets count from the start of the file, across earlier members.
  const Case cases[] = {
      {badType, 11},
      {badStored, 15},
      {lead + badStored, lead.size() + 15},
  };
  for (GzipBufferSizes sizes : kEverySize) {
    for (const Case& c : cases) {
      Decoded d = decode(c.bytes, sizes);
      const std::string want = "flate: corrupt input before offset " + std::to_string(c.offset);
      EXPECT_EQ(d.error, want);
      // close repeats the deflate error that next returned.
      EXPECT_EQ(d.closed, want);
    }
  }
}

TEST(GzipReader, CloseReportsOnlyWhatDecodingMet) {
  const std::string data = noise(10000);
  const std::string member = gzipMember(data);
  std::string badCrc = member;
  badCrc[badCrc.size() - 8] ^= 1;
  const std::string deflateCut = member.substr(0, member.size() / 2);
  struct Case {
    std::string name;
    std::string bytes;
    size_t limit;
    std::string closed;
  };
  // close says nothing about a bad trailer, a bad following header or a cut trailer, though next
  // reported them. It repeats a cut inside deflate data only when decoding met it. With 10 bytes
  // taken, neither the caller nor a helper of at most three 16-byte buffers reaches the cut near
  // the middle.
  const Case cases[] = {
      {"clean", member, SIZE_MAX, ""},
      {"checksum not repeated", badCrc, SIZE_MAX, ""},
      {"bad header after trailer", member + "not a member header", SIZE_MAX, ""},
      {"cut trailer", member.substr(0, member.size() - 3), SIZE_MAX, ""},
      {"cut deflate data", deflateCut, SIZE_MAX, "unexpected EOF"},
      {"cut not reached yet", deflateCut, 10, ""},
  };
  for (size_t ahead : {0, 2, 3}) {
    for (const Case& c : cases) {
      EXPECT_EQ(decode(c.bytes, {.input = 16, .output = 16, .ahead = ahead}, 7, c.limit).closed,
                c.closed)
          << c.name << " ahead " << ahead;
    }
  }
}

// A helper fills every buffer it has and stops there: that bounds how far
// the file is read, and close waits for it, so that what close reports does
// not depend on timing.
TEST(GzipReader, AHelperDecodesAheadAsFarAsItsBuffersReach) {
  const std::string data = noise(60000);
  // 100 bytes decode, then the data ends.
  const std::string cut = storedMember(data).substr(0, 15 + 100);
  struct Case {
    size_t ahead;
    std::string closed;
  };
  // 10 bytes are taken; 16 bytes a buffer, read 16 bytes at a time.
  const Case cases[] = {{0, ""}, {3, ""}, {8, "unexpected EOF"}};
  for (const Case& c : cases) {
    UniqueFd fd = memoryFile(cut);
    {
      Result<GzipReader> gz =
          GzipReader::open(fd.get(), "mem.gz", {.input = 16, .output = 16, .ahead = c.ahead});
      ASSERT_TRUE(gz);
      Result<std::string_view> chunk = gz->next(10);
      ASSERT_TRUE(chunk);
      EXPECT_EQ(*chunk, data.substr(0, 10));
      Status closed = gz->close();
      EXPECT_EQ(closed ? "" : closed.error().message(), c.closed) << "ahead " << c.ahead;
    }  // destroyed mid-stream: the helper is stopped and joined
    // The bound is the 15 bytes before the data, 16 bytes for each buffer filled, with at least
    // one for the caller's own, plus one more 16-byte read. Ahead 0 gives 47 and ahead 3 gives 79,
    // both below the 115-byte file, so the cut is never met and close is silent. Ahead 8 gives
    // 159, capped at 115, so the helper reads to the cut and close reports "unexpected EOF".
    const off_t reach = static_cast<off_t>(15 + 16 * std::max<size_t>(c.ahead, 1) + 16);
    EXPECT_LE(::lseek(fd.get(), 0, SEEK_CUR), std::min<off_t>(reach, 115)) << "ahead " << c.ahead;
  }
}

// A read from a pipe can wait for good; a helper waiting there could not be
// joined, so a pipe is decoded on the reader's thread.
TEST(GzipReader, APipeIsReadOnlyWhenTheReaderAsks) {
  const std::string member = storedMember(noise(1000));
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  // Enough for the first buffer, far too little for the next ones.
  ASSERT_EQ(::write(writeEnd.get(), member.data(), 40), 40);
  // The reader runs on another thread, so a read stuck on the pipe shows up as a timeout rather
  // than a hung test.
  auto taken = std::async(std::launch::async, [&]() -> std::string {
    Result<GzipReader> gz =
        GzipReader::open(readEnd.get(), "pipe", {.input = 16, .output = 16, .ahead = 4});
    if (!gz) return gz.error().message();
    Result<std::string_view> chunk = gz->next(5);
    return chunk ? std::string(*chunk) : chunk.error().message();
  });
  const bool finished = taken.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  writeEnd.reset();  // lets a stuck read end either way
  EXPECT_TRUE(finished);
  // Bytes 15 to 19 of the stored member are the first five data bytes.
  EXPECT_EQ(taken.get(), member.substr(15, 5));
}

TEST(GzipReader, ReadErrorsNameThePath) {
  testing::TempDir dir;
  // Opening a directory with O_RDONLY succeeds; reading it then fails, and GzipReader::open, which
  // reads the header, reports that with the path.
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  Result<GzipReader> gz = GzipReader::open(fd.get(), dir.path());
  ASSERT_FALSE(gz);
  EXPECT_EQ(gz.error().message(), "read " + dir.path() + ": is a directory");
}

}  // namespace
}  // namespace strova
