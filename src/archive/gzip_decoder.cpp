/*
 * Decodes a gzip file member by member on top of the ISA-L inflater. start() reads the first
 * header, then each decode() call runs inflateStep() until the caller's buffer is full or the
 * phase leaves kDeflate. When a member's deflate data finishes, endMember() recovers the bytes the
 * inflater had read ahead, checks the CRC-32 and length trailer, and reads the next header or ends
 * the stream. refill() is the only reader of the file; the inflater and the header readers share
 * its buffer through next_in and avail_in, with spill_ drained first. failWith() records any
 * failure and stops decoding.
 */
#include "archive/gzip_decoder.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <utility>

namespace strova {
namespace {

constexpr uint8_t kFlagHeaderCrc = 1 << 1;
constexpr uint8_t kFlagExtra = 1 << 2;
constexpr uint8_t kFlagName = 1 << 3;
constexpr uint8_t kFlagComment = 1 << 4;
// A file name or comment must end, its NUL included, within this many bytes.
constexpr size_t kMaxHeaderString = 512;

// Marks a failure to read the file, which closing reports like a decoding
// error wherever it happened.
const Error::Tag kReadFailed{"read failed"};

Error headerError() {
  return Error("gzip: invalid header");
}
Error truncated() {
  return Error("unexpected EOF");
}

// Assembles `n` bytes least significant first by walking from the last byte down, so {0x01, 0x02}
// gives 0x0201; `n` must be at most 4 to fit.
uint32_t littleEndian(const uint8_t* b, size_t n) {
  uint32_t v = 0;
  for (size_t i = n; i-- > 0;)
    v = (v << 8) | b[i];
  return v;
}

}  // namespace

GzipDecoder::GzipDecoder(int fd, std::string path, size_t inputSize)
    : fd_(fd),
      path_(std::move(path)),
      // isal_inflate_init sets up every field that is read before it is
      // written; zeroing the 85 KiB state first would cost a run page faults.
      inflate_(std::make_unique_for_overwrite<inflate_state>()),
      in_(std::make_unique_for_overwrite<uint8_t[]>(inputSize)),
      inSize_(inputSize) {
  assert(inputSize > 0);
  isal_inflate_init(inflate_.get());
  // The inflater is given raw deflate data, so headers and trailers are parsed here and the CRC is
  // computed over the output by crc32_gzip_refl.
  inflate_->crc_flag = ISAL_DEFLATE;
  inflate_->next_in = in_.get();
  // With no input buffered, the first inflateStep() or readInput() call reads the file.
  inflate_->avail_in = 0;
}

GzipDecoder::~GzipDecoder() = default;

Status GzipDecoder::start() {
  Result<bool> member = readMemberHeader();
  if (!member) return fail(member.error());
  // Zero header bytes means the file held nothing at all.
  if (!*member) return fail("EOF");
  return {};
}

size_t GzipDecoder::decode(uint8_t* out, size_t size) {
  out_ = out;
  outSize_ = size;
  outEnd_ = 0;
  // After a failure or the end of the stream the loop does not run, so a further call returns 0.
  while (phase_ == Phase::kDeflate && outEnd_ < outSize_)
    inflateStep();
  out_ = nullptr;
  return outEnd_;
}

void GzipDecoder::inflateStep() {
  inflate_state& s = *inflate_;
  // Once the file has ended, the inflater is still called to drain what it holds in its bit
  // buffer.
  if (s.avail_in == 0 && !fileEnded_) {
    if (Status st = refill(); !st) return failWith(st.error(), true);
  }
  const uint32_t availIn = s.avail_in;
  const int32_t bits = s.read_in_length;
  // These snapshots let the step tell whether the call changed anything.
  const auto blockState = s.block_state;
  uint8_t* start = out_ + outEnd_;
  s.next_out = start;
  s.avail_out = static_cast<uint32_t>(outSize_ - outEnd_);
  const int rc = isal_inflate(&s);
  const auto produced = static_cast<size_t>(s.next_out - start);
  // The CRC and length cover only this member's output; isize_ wraps modulo 2^32 as the trailer's
  // length does.
  crc_ = crc32_gzip_refl(crc_, start, produced);
  isize_ += static_cast<uint32_t>(produced);
  outEnd_ += produced;

  if (rc < 0) return failWith(corruptInput(), true);
  if (s.block_state == ISAL_BLOCK_FINISH) return endMember();
  const bool progress = produced > 0 || s.avail_in != availIn || s.read_in_length != bits ||
                        s.block_state != blockState;
  if (progress) return;
  // The inflater decodes all it can in one call, so a call that changes
  // nothing needs input that is not there.
  if (s.avail_in == 0 && fileEnded_) return failWith(truncated(), true);
  if (s.avail_in > 0) failWith(corruptInput(), true);
}

void GzipDecoder::endMember() {
  inflate_state& s = *inflate_;
  // The inflater reads input ahead into a bit buffer; its whole bytes lie
  // past the deflate data, above the fill bits of the last deflate byte.
  const auto bits = static_cast<unsigned>(std::max(s.read_in_length, 0));
  // Drops the fill bits of the last deflate byte; with 21 bits buffered, 5 are dropped and 2 whole
  // trailer bytes go to spill_.
  const uint64_t ahead = s.read_in >> (bits % 8);
  spillLen_ = bits / 8;
  spillPos_ = 0;
  for (size_t i = 0; i < spillLen_; ++i)
    spill_[i] = static_cast<uint8_t>(ahead >> (8 * i));

  uint8_t trailer[8];
  if (Status st = readExact(trailer, sizeof trailer); !st) {
    // A truncated trailer is not a decoding error; only a failed file read is.
    return failWith(st.error(), st.error().is(kReadFailed));
  }
  if (littleEndian(trailer, 4) != crc_ || littleEndian(trailer + 4, 4) != isize_) {
    return failWith(Error("gzip: invalid checksum"), false);
  }
  Result<bool> member = readMemberHeader();
  if (!member) return failWith(member.error(), member.error().is(kReadFailed));
  if (!*member) {
    phase_ = Phase::kEnd;
    return;
  }
  // The bytes of the next member already in the input buffer are kept across the reset by
  // restoring the pointer and count.
  uint8_t* nextIn = s.next_in;
  const uint32_t availIn = s.avail_in;
  isal_inflate_reset(&s);
  s.crc_flag = ISAL_DEFLATE;
  s.next_in = nextIn;
  s.avail_in = availIn;
  s.total_out = 0;
  crc_ = 0;
  isize_ = 0;
}

Result<bool> GzipDecoder::readMemberHeader() {
  uint8_t fixed[10];
  Result<size_t> got = readInput(fixed, sizeof fixed);
  if (!got) return fail(got.error());
  // No bytes at all between members is a clean end of the stream.
  if (*got == 0) return false;
  if (*got < sizeof fixed) return fail(truncated());
  // Requires the gzip ID bytes and compression method 8 (deflate).
  if (fixed[0] != 0x1f || fixed[1] != 0x8b || fixed[2] != 8) return fail(headerError());
  const uint8_t flags = fixed[3];
  // The header CRC covers every header byte before it, so the stored value is read without
  // updating `crc` and compared with its low 16 bits.
  uint32_t crc = crc32_gzip_refl(0, fixed, sizeof fixed);
  if (flags & kFlagExtra) {
    uint8_t len[2];
    if (Status st = readExact(len, sizeof len, &crc); !st) return fail(st.error());
    if (Status st = skipExact(littleEndian(len, 2), crc); !st) return fail(st.error());
  }
  for (uint8_t flag : {kFlagName, kFlagComment}) {
    if (!(flags & flag)) continue;
    if (Status st = skipString(crc); !st) return fail(st.error());
  }
  if (flags & kFlagHeaderCrc) {
    uint8_t stored[2];
    if (Status st = readExact(stored, sizeof stored); !st) return fail(st.error());
    if (littleEndian(stored, 2) != (crc & 0xffff)) return fail(headerError());
  }
  return true;
}

Status GzipDecoder::skipString(uint32_t& crc) {
  // A name or comment with no NUL within 512 bytes fails the header.
  for (size_t i = 0; i < kMaxHeaderString; ++i) {
    uint8_t c;
    if (Status st = readExact(&c, 1, &crc); !st) return st;
    if (c == 0) return {};
  }
  return fail(headerError());
}

Status GzipDecoder::skipExact(size_t n, uint32_t& crc) {
  // Extra-field bytes pass through a small scratch buffer so they still feed the header CRC,
  // whatever their length up to 65535.
  uint8_t scratch[256];
  while (n > 0) {
    size_t step = std::min(n, sizeof scratch);
    if (Status st = readExact(scratch, step, &crc); !st) return st;
    n -= step;
  }
  return {};
}

Status GzipDecoder::readExact(uint8_t* dst, size_t n, uint32_t* crc) {
  Result<size_t> got = readInput(dst, n);
  if (!got) return fail(got.error());
  if (*got < n) return fail(truncated());
  if (crc != nullptr) *crc = crc32_gzip_refl(*crc, dst, n);
  return {};
}

Result<size_t> GzipDecoder::readInput(uint8_t* dst, size_t n) {
  inflate_state& s = *inflate_;
  size_t got = 0;
  while (got < n) {
    // Spilled bytes lie in the file before anything still in the input buffer, so they are taken
    // first.
    if (spillPos_ < spillLen_) {
      dst[got++] = spill_[spillPos_++];
      continue;
    }
    if (s.avail_in == 0) {
      // At end of file this returns a short count; callers decide whether that is truncation.
      if (fileEnded_) break;
      if (Status st = refill(); !st) return fail(st.error());
      continue;
    }
    size_t step = std::min<size_t>(n - got, s.avail_in);
    std::copy_n(s.next_in, step, dst + got);
    s.next_in += step;
    s.avail_in -= static_cast<uint32_t>(step);
    got += step;
  }
  return got;
}

Status GzipDecoder::refill() {
  ssize_t n;
  do {
    n = ::read(fd_, in_.get(), inSize_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(Error(kReadFailed, sysError("read", path_, errno).message()));
  inflate_->next_in = in_.get();
  inflate_->avail_in = static_cast<uint32_t>(n);
  fileRead_ += static_cast<uint64_t>(n);
  if (n == 0) fileEnded_ = true;
  return {};
}

void GzipDecoder::failWith(Error error, bool decoding) {
  phase_ = Phase::kFailed;
  error_ = std::move(error);
  decodingError_ = decoding;
}

Error GzipDecoder::corruptInput() const {
  // Damage lies before the first byte the inflater has not yet taken,
  // counted in the file.
  const uint64_t offset = fileRead_ - inflate_->avail_in -
                          static_cast<uint64_t>(std::max(inflate_->read_in_length, 0)) / 8;
  return Error("flate: corrupt input before offset " + std::to_string(offset));
}

}  // namespace strova
