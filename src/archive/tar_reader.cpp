#include "archive/tar_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "archive/gzip_reader.h"

namespace strova {
namespace {

using tar::kBlockSize;

// Pax headers, GNU long names and sparse maps are held whole; beyond this
// size they are refused rather than allowed to take memory without limit.
constexpr int64_t kMaxSpecialSize = int64_t{1} << 20;

// Holes of sparse files are read from here.
constexpr std::array<char, 64 * 1024> kZeros{};

std::unexpected<Error> invalidHeader() {
  return fail("tar: invalid tar header");
}
std::unexpected<Error> truncated() {
  return fail("unexpected EOF");
}

}  // namespace

Result<const Header*> TarReader::next() {
  if (state_ == State::kFailed) return fail(*error_);
  if (state_ == State::kEnd) return nullptr;
  Result<bool> entry = advance();
  if (!entry) {
    state_ = State::kFailed;
    error_ = entry.error();
    return fail(entry.error());
  }
  if (!*entry) {
    state_ = State::kEnd;
    return nullptr;
  }
  return &hdr_;
}

Result<std::string_view> TarReader::readChunk(size_t max) {
  if (state_ == State::kFailed) return fail(*error_);
  if (state_ == State::kEnd || max == 0) return std::string_view();
  Result<std::string_view> chunk = contentChunk(max);
  if (!chunk) {
    state_ = State::kFailed;
    error_ = chunk.error();
  }
  return chunk;
}

Result<size_t> TarReader::read(std::span<char> buffer) {
  size_t got = 0;
  while (got < buffer.size()) {
    Result<std::string_view> chunk = readChunk(buffer.size() - got);
    if (!chunk) {
      if (got > 0) break;
      return fail(chunk.error());
    }
    if (chunk->empty()) break;
    std::memcpy(buffer.data() + got, chunk->data(), chunk->size());
    got += chunk->size();
  }
  return got;
}

// One step: true with an entry in hdr_, false at the end of the archive.
Result<bool> TarReader::advance() {
  pax_.clear();
  longName_.clear();
  longLink_.clear();
  for (;;) {
    if (Status st = skipContent(); !st) return fail(st.error());
    Result<bool> more = skipPadding();
    if (!more || !*more) return more;
    more = readHeader();
    if (!more || !*more) return more;
    if (Status st = parseHeader(); !st) return fail(st.error());

    switch (hdr_.typeflag) {
      case tar::kTypePaxHeader:
      case tar::kTypePaxGlobal: {
        if (Status st = readSpecial(special_); !st) return fail(st.error());
        // The last extended header in front of an entry counts alone.
        if (!tar::parsePaxRecords(special_, pax_)) return invalidHeader();
        if (hdr_.typeflag == tar::kTypePaxHeader) continue;
        // A global header is an entry of its own; its records are spent.
        if (!pax_.path.empty()) hdr_.name = pax_.path;
        hdr_.mode = 0;
        hdr_.size = 0;
        hdr_.linkname.clear();
        return true;
      }
      case tar::kTypeLongName:
      case tar::kTypeLongLink: {
        std::string& target = hdr_.typeflag == tar::kTypeLongName ? longName_ : longLink_;
        if (Status st = readSpecial(target); !st) return fail(st.error());
        target.resize(tar::cString(target).size());
        continue;
      }
      default:
        if (Status st = finishEntry(); !st) return fail(st.error());
        return true;
    }
  }
}

// The end of the archive is two zero blocks. Data that ends where a header
// would begin, or after a single zero block, ends it too; a zero block
// followed by anything but a zero block is damage.
Result<bool> TarReader::readHeader() {
  for (int zeroBlocks = 0; zeroBlocks < 2; ++zeroBlocks) {
    Result<size_t> got = readStream(block_.data(), kBlockSize);
    if (!got) return fail(got.error());
    if (*got == 0) return false;
    if (*got < kBlockSize) return truncated();
    if (!block_.isZero()) {
      if (zeroBlocks > 0) return invalidHeader();
      return true;
    }
  }
  return false;
}

Status TarReader::parseHeader() {
  format_ = block_.format();
  if (format_ == tar::Format::kUnknown) return invalidHeader();
  tar::FieldParser p;
  hdr_.typeflag = block_.typeflag();
  hdr_.name.assign(tar::cString(block_.name()));
  hdr_.linkname.assign(tar::cString(block_.linkName()));
  hdr_.size = p.numeric(block_.size());
  hdr_.mode = p.numeric(block_.mode());
  (void)p.numeric(block_.uid());
  (void)p.numeric(block_.gid());
  (void)p.numeric(block_.modTime());
  if (format_ != tar::Format::kV7) {
    (void)p.numeric(block_.devMajor());
    (void)p.numeric(block_.devMinor());
    std::string_view prefix;
    if (format_ == tar::Format::kUstar) prefix = tar::cString(block_.prefix());
    if (format_ == tar::Format::kStar) {
      prefix = tar::cString(block_.starPrefix());
      (void)p.numeric(block_.starAccessTime());
      (void)p.numeric(block_.starChangeTime());
    }
    if (!prefix.empty()) hdr_.name.insert(0, prefix).insert(prefix.size(), 1, '/');
  }
  if (p.failed()) return invalidHeader();
  return setContentSize();
}

Status TarReader::setContentSize() {
  const int64_t size = tar::isHeaderOnlyType(hdr_.typeflag) ? 0 : hdr_.size;
  if (size < 0) return invalidHeader();
  physicalLeft_ = size;
  padding_ = tar::blockPadding(size);
  sparse_ = false;
  return {};
}

// Reads the whole content of a meta entry (pax header, long name).
Status TarReader::readSpecial(std::string& out) {
  if (physicalLeft_ > kMaxSpecialSize) return invalidHeader();
  out.resize(static_cast<size_t>(physicalLeft_));
  size_t got = 0;
  while (got < out.size()) {
    Result<std::string_view> chunk = physicalChunk(out.size() - got);
    if (!chunk) return fail(chunk.error());
    std::memcpy(out.data() + got, chunk->data(), chunk->size());
    got += chunk->size();
  }
  return {};
}

Status TarReader::finishEntry() {
  if (Status st = mergePax(); !st) return st;
  // A GNU long name wins over a pax path.
  if (!longName_.empty()) hdr_.name = longName_;
  if (!longLink_.empty()) hdr_.linkname = longLink_;
  if (hdr_.typeflag == tar::kTypeRegularOld) {
    hdr_.typeflag = hdr_.name.ends_with('/') ? tar::kTypeDirectory : tar::kTypeRegular;
  }
  // The records may have changed the size, and with it the content.
  if (Status st = setContentSize(); !st) return st;
  return handleSparse();
}

Status TarReader::mergePax() {
  // An empty value keeps the header's own.
  if (!pax_.path.empty()) hdr_.name = pax_.path;
  if (!pax_.linkpath.empty()) hdr_.linkname = pax_.linkpath;
  for (const std::string* number : {&pax_.uid, &pax_.gid}) {
    if (!number->empty() && !tar::parseDecimal(*number)) return invalidHeader();
  }
  for (const std::string* time : {&pax_.atime, &pax_.mtime, &pax_.ctime}) {
    if (!time->empty() && !tar::parsePaxTime(*time)) return invalidHeader();
  }
  if (!pax_.size.empty()) {
    std::optional<int64_t> size = tar::parseDecimal(pax_.size);
    if (!size) return invalidHeader();
    hdr_.size = *size;
  }
  return {};
}

Status TarReader::handleSparse() {
  if (hdr_.typeflag == tar::kTypeGnuSparse) {
    if (Status st = readOldGnuSparseMap(); !st) return st;
  } else {
    Result<bool> isSparse = readPaxSparseMap();
    if (!isSparse) return fail(isSparse.error());
    if (!*isSparse) return {};
  }
  if (tar::isHeaderOnlyType(hdr_.typeflag) || !tar::validSparseEntries(sparseMap_, hdr_.size)) {
    return invalidHeader();
  }
  // The data runs must account for the stored content exactly.
  const int64_t stored =
      std::accumulate(sparseMap_.begin(), sparseMap_.end(), int64_t{0},
                      [](int64_t sum, const tar::SparseEntry& e) { return sum + e.length; });
  if (stored != physicalLeft_) return invalidHeader();
  sparse_ = true;
  logicalPos_ = 0;
  sparseIndex_ = 0;
  return {};
}

// The GNU pax sparse forms: false when the records describe no sparse file.
Result<bool> TarReader::readPaxSparseMap() {
  const std::string& major = pax_.sparseMajor;
  const std::string& minor = pax_.sparseMinor;
  bool version1 = false;
  if (major == "0" && (minor == "0" || minor == "1")) {
    version1 = false;
  } else if (major == "1" && minor == "0") {
    version1 = true;
  } else if (!major.empty() || !minor.empty()) {
    return false;  // a version we do not know
  } else if (pax_.sparseMap.empty()) {
    return false;
  }
  if (!pax_.sparseName.empty()) hdr_.name = pax_.sparseName;
  const std::string& size = pax_.sparseSize.empty() ? pax_.sparseRealSize : pax_.sparseSize;
  if (!size.empty()) {
    std::optional<int64_t> realSize = tar::parseDecimal(size);
    if (!realSize) return invalidHeader();
    hdr_.size = *realSize;
  }
  if (version1) {
    if (Status st = readSparseMap1x0(); !st) return fail(st.error());
    return true;
  }
  if (!tar::parseSparseMap(pax_.sparseNumBlocks, pax_.sparseMap, sparseMap_)) {
    return invalidHeader();
  }
  return true;
}

// Form 1.0 keeps its map in front of the data, in whole blocks: a count,
// then an offset and a length per entry, one number a line.
Status TarReader::readSparseMap1x0() {
  special_.clear();
  size_t lines = 0;
  auto feed = [this, &lines](size_t wanted) -> Status {
    while (lines < wanted) {
      if (special_.size() >= static_cast<size_t>(kMaxSpecialSize)) return invalidHeader();
      const size_t start = special_.size();
      special_.resize(start + kBlockSize);
      for (size_t got = 0; got < kBlockSize;) {
        Result<std::string_view> chunk = physicalChunk(kBlockSize - got);
        if (!chunk) return fail(chunk.error());
        if (chunk->empty()) return truncated();
        std::memcpy(special_.data() + start + got, chunk->data(), chunk->size());
        got += chunk->size();
      }
      lines += static_cast<size_t>(
          std::count(special_.begin() + static_cast<ptrdiff_t>(start), special_.end(), '\n'));
    }
    return {};
  };
  if (Status st = feed(1); !st) return st;
  const size_t firstLine = special_.find('\n');
  std::optional<size_t> count =
      tar::parseSparseCount(std::string_view(special_).substr(0, firstLine));
  if (!count) return invalidHeader();
  if (Status st = feed(1 + 2 * *count); !st) return st;
  if (!tar::parseSparseLines(std::string_view(special_).substr(firstLine + 1), *count,
                             sparseMap_)) {
    return invalidHeader();
  }
  return {};
}

// The old GNU form keeps its map in the header and, when that is full, in
// extension blocks that follow the header ahead of the data.
Status TarReader::readOldGnuSparseMap() {
  if (format_ != tar::Format::kGnu) return invalidHeader();
  tar::FieldParser p;
  hdr_.size = p.numeric(block_.gnuRealSize());
  if (p.failed()) return invalidHeader();
  sparseMap_.clear();
  tar::SparseArray array = block_.gnuSparse();
  for (;;) {
    for (size_t i = 0; i < array.count() && array.offset(i)[0] != 0; ++i) {
      const int64_t offset = p.numeric(array.offset(i));
      const int64_t length = p.numeric(array.length(i));
      if (p.failed() || sparseMap_.size() >= tar::kMaxSparseEntries) return invalidHeader();
      sparseMap_.push_back({offset, length});
    }
    if (!array.isExtended()) return {};
    Result<size_t> got = readStream(block_.data(), kBlockSize);
    if (!got) return fail(got.error());
    if (*got < kBlockSize) return truncated();
    array = block_.sparseExtension();
  }
}

Result<std::string_view> TarReader::contentChunk(size_t max) {
  if (!sparse_) return physicalChunk(max);
  if (logicalPos_ >= hdr_.size) return std::string_view();
  while (sparseIndex_ < sparseMap_.size() && sparseMap_[sparseIndex_].end() <= logicalPos_) {
    ++sparseIndex_;
  }
  const tar::SparseEntry* run =
      sparseIndex_ < sparseMap_.size() ? &sparseMap_[sparseIndex_] : nullptr;
  if (run != nullptr && run->offset <= logicalPos_) {
    const auto left = static_cast<size_t>(run->end() - logicalPos_);
    Result<std::string_view> data = physicalChunk(std::min(max, left));
    if (data) logicalPos_ += static_cast<int64_t>(data->size());
    return data;
  }
  const int64_t holeEnd = run != nullptr ? run->offset : hdr_.size;
  const size_t n = std::min({max, kZeros.size(), static_cast<size_t>(holeEnd - logicalPos_)});
  logicalPos_ += static_cast<int64_t>(n);
  return std::string_view(kZeros.data(), n);
}

// Stored content of the current entry; running out early is a cut.
Result<std::string_view> TarReader::physicalChunk(size_t max) {
  if (physicalLeft_ == 0) return std::string_view();
  const size_t want = std::min(max, static_cast<size_t>(physicalLeft_));
  Result<std::string_view> chunk = gz_.next(want);
  if (!chunk) return chunk;
  if (chunk->empty()) return truncated();
  physicalLeft_ -= static_cast<int64_t>(chunk->size());
  return chunk;
}

// Copies up to `n` bytes of the stream; fewer only where it ends.
Result<size_t> TarReader::readStream(char* dst, size_t n) {
  size_t got = 0;
  while (got < n) {
    Result<std::string_view> chunk = gz_.next(n - got);
    if (!chunk) return fail(chunk.error());
    if (chunk->empty()) break;
    std::memcpy(dst + got, chunk->data(), chunk->size());
    got += chunk->size();
  }
  return got;
}

Status TarReader::skipContent() {
  while (physicalLeft_ > 0) {
    Result<std::string_view> chunk = physicalChunk(SIZE_MAX);
    if (!chunk) return fail(chunk.error());
  }
  return {};
}

// The fill after an entry's complete content; where the data ends inside
// it, the archive ends.
Result<bool> TarReader::skipPadding() {
  while (padding_ > 0) {
    Result<std::string_view> chunk = gz_.next(static_cast<size_t>(padding_));
    if (!chunk) return fail(chunk.error());
    if (chunk->empty()) return false;
    padding_ -= static_cast<int64_t>(chunk->size());
  }
  return true;
}

}  // namespace strova
