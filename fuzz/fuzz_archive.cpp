// Arbitrary bytes read as a deployment archive: every entry, its content
// through both read paths, then the gzip layer's closing verdict. Input
// that does not start like gzip is a tar stream, compressed here first, so
// that mutations reach the tar reader through sound compressed data.
#include <isa-l/igzip_lib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "archive/archive.h"
#include "archive/gzip_reader.h"
#include "archive/tar_reader.h"
#include "fuzz_target.h"
#include "sys/fd.h"

namespace {

using strova::fuzz::check;

// Sparse entries expand without limit; past this much content per input
// the rest is skipped, which costs only the stored bytes.
constexpr int64_t kContentBudget = int64_t{4} << 20;

void checkMessage(std::string_view message) {
  check(!message.empty(), "error without a message");
  check(message.find('\n') == std::string_view::npos, "error message spans lines");
}
void checkMessage(const strova::Error& e) {
  checkMessage(e.message());
}

// The gzip and tar layers over small buffers, so that short inputs cross
// every buffer boundary; ArchivePass is the same with its own sizes.
struct SmallPass {
  SmallPass(strova::GzipReader g) : gz(std::move(g)), tar(gz) {}
  strova::Result<const strova::Header*> next() { return tar.next(); }
  strova::Result<size_t> read(std::span<char> b) { return tar.read(b); }
  strova::Result<std::string_view> readChunk() { return tar.readChunk(); }
  strova::Status closeGzip() { return gz.close(); }

  strova::GzipReader gz;
  strova::TarReader tar;
};

// Reads the current entry's content, alternating the copying and the
// in-place reads. Returns the message of a failure, if reading failed.
template <class Pass>
std::optional<std::string> readContent(Pass& pass, const strova::Header& hdr, int64_t& budget) {
  std::array<char, 700> buffer;  // not a block multiple, to cross boundaries
  int64_t total = 0;
  for (bool copy = true; budget > 0; copy = !copy) {
    size_t got = 0;
    if (copy) {
      strova::Result<size_t> n = pass.read(buffer);
      if (!n) return n.error().message();
      got = *n;
    } else {
      strova::Result<std::string_view> chunk = pass.readChunk();
      if (!chunk) return chunk.error().message();
      got = chunk->size();
    }
    if (got == 0) {
      const bool headerOnly = hdr.typeflag >= '1' && hdr.typeflag <= '6';
      check(total == (headerOnly ? 0 : hdr.size), "content length differs from the size");
      return std::nullopt;
    }
    total += static_cast<int64_t>(got);
    budget -= static_cast<int64_t>(got);
    check(total <= hdr.size, "more content than the size");
  }
  return std::nullopt;
}

// Every entry and, for two in three of them, its content (the rest is
// skipped by the next step), then the closing verdict.
template <class Pass>
void readAll(Pass& pass, size_t seed) {
  int64_t budget = kContentBudget;
  for (size_t index = seed;; ++index) {
    strova::Result<const strova::Header*> hdr = pass.next();
    if (!hdr) {
      checkMessage(hdr.error());
      strova::Result<const strova::Header*> again = pass.next();
      check(!again && again.error().message() == hdr.error().message(), "errors are sticky");
      break;
    }
    if (*hdr == nullptr) {
      strova::Result<const strova::Header*> again = pass.next();
      check(again && *again == nullptr, "the end is sticky");
      break;
    }
    check((*hdr)->size >= 0, "negative size");
    if (index % 3 == 0) continue;
    if (std::optional<std::string> failure = readContent(pass, **hdr, budget)) {
      checkMessage(*failure);
      strova::Result<const strova::Header*> after = pass.next();
      check(!after && after.error().message() == *failure, "a read error is sticky");
      break;
    }
  }
  if (strova::Status closed = pass.closeGzip(); !closed) checkMessage(closed.error());
}

std::string gzip(const uint8_t* data, size_t size) {
  std::string out(size + size / 2 + 1024, '\0');
  isal_zstream s;
  isal_deflate_init(&s);
  s.gzip_flag = IGZIP_GZIP;
  s.end_of_stream = 1;
  s.next_in = const_cast<uint8_t*>(data);
  s.avail_in = static_cast<uint32_t>(size);
  s.next_out = reinterpret_cast<uint8_t*>(out.data());
  s.avail_out = static_cast<uint32_t>(out.size());
  check(isal_deflate(&s) == COMP_OK && s.internal_state.state == ZSTATE_END, "deflate");
  out.resize(s.total_out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A memory file keeps the disk out of the loop; ArchivePass opens it by
  // its /proc path.
  std::string compressed;
  if (size > 0 && (size < 2 || data[0] != 0x1f || data[1] != 0x8b)) {
    compressed = gzip(data, size);
    data = reinterpret_cast<const uint8_t*>(compressed.data());
    size = compressed.size();
  }
  strova::UniqueFd mem(memfd_create("archive", MFD_CLOEXEC));
  check(mem.valid(), "memfd_create");
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(mem.get(), data + done, size - done);
    check(n > 0, "write to the memory file");
    done += static_cast<size_t>(n);
  }
  check(lseek(mem.get(), 0, SEEK_SET) == 0, "rewind the memory file");
  const std::string path = "/proc/self/fd/" + std::to_string(mem.get());

  // The input's length picks how the pass reads: ArchivePass as the tool
  // opens it, or the layers over small buffers, decoded inline or on a
  // helper thread a few buffers ahead. Reproducible, yet varied.
  constexpr size_t kInput[] = {1, 3, 512, 4093, 65536};
  constexpr size_t kOutput[] = {64, 511, 4096, 65536};
  constexpr size_t kAhead[] = {0, 2, 3};
  const size_t choice = size % (std::size(kInput) + 2);
  if (choice >= std::size(kInput)) {
    const auto decoding =
        choice == std::size(kInput) ? strova::Decoding::kAhead : strova::Decoding::kInline;
    strova::Result<strova::ArchivePass> pass = strova::ArchivePass::open(path, decoding);
    if (!pass) return checkMessage(pass.error()), 0;
    readAll(*pass, size);
    return 0;
  }
  const size_t rest = size / (std::size(kInput) + 2);
  const strova::GzipBufferSizes sizes = {.input = kInput[choice],
                                         .output = kOutput[rest % std::size(kOutput)],
                                         .ahead = kAhead[rest / std::size(kOutput) % 3]};
  strova::Result<strova::GzipReader> gz = strova::GzipReader::open(mem.get(), path, sizes);
  if (!gz) return checkMessage(gz.error()), 0;
  SmallPass pass(std::move(*gz));
  readAll(pass, size);
  return 0;
}
