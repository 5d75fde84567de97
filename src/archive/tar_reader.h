#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/tar_fields.h"
#include "archive/tar_format.h"
#include "sys/error.h"

namespace strova {

class GzipReader;

/// The tar stream inside a gzip stream, entry by entry (ustar, pax, GNU,
/// star and V7 headers). Reads nothing until asked; once it has reached the
/// end of the archive or failed, every later call repeats that result.
class TarReader {
 public:
  /// Reads from `gz`, which must outlive the reader.
  explicit TarReader(GzipReader& gz) : gz_(gz) {}

  /// Discards the rest of the current entry and returns the next header
  /// (valid until the next call), nullptr at the end of the archive, or an
  /// error: "tar: invalid tar header", "unexpected EOF" or the gzip layer's.
  [[nodiscard]] Result<const Header*> next();

  /// The next run of the current entry's content, at most `max` bytes,
  /// viewed in place (valid until the next call); empty once the content
  /// is exhausted.
  [[nodiscard]] Result<std::string_view> readChunk(size_t max = SIZE_MAX);

  /// Copies content into `buffer` until it is full or the content ends;
  /// 0 once it is exhausted. An error after some bytes were copied is
  /// returned by the next call.
  [[nodiscard]] Result<size_t> read(std::span<char> buffer);

 private:
  enum class State { kReading, kEnd, kFailed };

  Result<bool> advance();
  Result<bool> readHeader();
  Status parseHeader();
  Status setContentSize();
  Status readSpecial(std::string& out);
  Status finishEntry();
  Status mergePax();
  Status handleSparse();
  Result<bool> readPaxSparseMap();
  Status readOldGnuSparseMap();
  Status readSparseMap1x0();
  Result<std::string_view> contentChunk(size_t max);
  Result<std::string_view> physicalChunk(size_t max);
  Result<size_t> readStream(char* dst, size_t n);
  Status skipContent();
  Result<bool> skipPadding();

  GzipReader& gz_;
  State state_ = State::kReading;
  std::optional<Error> error_;
  Header hdr_;
  tar::Block block_;
  tar::Format format_ = tar::Format::kUnknown;
  // The current entry's content as stored, and the fill after it.
  int64_t physicalLeft_ = 0;
  int64_t padding_ = 0;
  // A sparse entry: its data runs, where reading is, and the run at hand.
  bool sparse_ = false;
  std::vector<tar::SparseEntry> sparseMap_;
  int64_t logicalPos_ = 0;
  size_t sparseIndex_ = 0;
  // What the meta entries in front of an entry say about it.
  tar::PaxRecords pax_;
  std::string longName_;
  std::string longLink_;
  std::string special_;
};

}  // namespace strova
