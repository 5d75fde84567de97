#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace strova::tar {

/// The text of a header field: its bytes up to the first NUL.
[[nodiscard]] std::string_view cString(std::string_view field);

/// Reads the numeric fields of one header and remembers whether any of them
/// failed, so that the header is judged once after all its fields.
class FieldParser {
 public:
  /// A numeric field: base-256 when its first byte has the top bit set,
  /// otherwise octal text. 0 on failure.
  int64_t numeric(std::string_view field);

  /// Octal text, padded with blanks or NULs on either side; empty is 0.
  int64_t octal(std::string_view field);

  /// True when any field read so far could not be read.
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

/// A signed decimal integer as pax records write them ("-12", "+3", "7");
/// nullopt when `text` is not one or does not fit 64 bits.
[[nodiscard]] std::optional<int64_t> parseDecimal(std::string_view text);

/// Whole seconds of a pax time ("1350244992.023960108", "-1.5"); nullopt
/// when `text` is not such a time.
[[nodiscard]] std::optional<int64_t> parsePaxTime(std::string_view text);

/// One "length key=value\n" record.
struct PaxRecord {
  std::string_view key;
  std::string_view value;
};

/// Takes the first record off the front of `records`; nullopt when it is
/// malformed (bad length, no "=", no newline, NUL where none may be).
[[nodiscard]] std::optional<PaxRecord> takePaxRecord(std::string_view& records);

/// The records of one pax extended header that reading makes use of. A
/// record met twice keeps its last value; an empty value means "not given".
struct PaxRecords {
  std::string path;
  std::string linkpath;
  std::string uname;
  std::string gname;
  std::string uid;
  std::string gid;
  std::string atime;
  std::string mtime;
  std::string ctime;
  std::string size;
  std::string sparseMajor;
  std::string sparseMinor;
  std::string sparseName;
  std::string sparseSize;
  std::string sparseRealSize;
  std::string sparseNumBlocks;
  /// "offset,length,..." from a GNU.sparse.map record or, for the oldest
  /// form, from the GNU.sparse.offset and GNU.sparse.numbytes pairs.
  std::string sparseMap;

  /// Forgets every record, keeping the storage.
  void clear();
};

/// Parses the whole content of a pax extended header into `out` (cleared
/// first). False when any record is malformed.
[[nodiscard]] bool parsePaxRecords(std::string_view content, PaxRecords& out);

/// One run of data in a sparse file.
struct SparseEntry {
  int64_t offset = 0;
  int64_t length = 0;
  [[nodiscard]] int64_t end() const { return offset + length; }
};

/// The most sparse entries one file may have (a map of 1 MiB).
inline constexpr size_t kMaxSparseEntries = (size_t{1} << 20) / sizeof(SparseEntry);

/// The number of entries of a sparse map; nullopt when it is not a
/// decimal number from 0 to kMaxSparseEntries.
[[nodiscard]] std::optional<size_t> parseSparseCount(std::string_view text);

/// A map written as "offset,length,..." after a count record (the pax
/// forms 0.0 and 0.1), into `out`. False when the count or a number cannot
/// be read or the numbers do not make `count` pairs.
[[nodiscard]] bool parseSparseMap(std::string_view count, std::string_view map,
                                  std::vector<SparseEntry>& out);

/// `count` pairs written one number a line (the pax form 1.0, after its
/// count line), into `out`; what follows them is ignored. False when a
/// number cannot be read.
[[nodiscard]] bool parseSparseLines(std::string_view lines, size_t count,
                                    std::vector<SparseEntry>& out);

/// True when the runs are in order, do not overlap, are not negative and
/// end within `size`.
[[nodiscard]] bool validSparseEntries(const std::vector<SparseEntry>& entries, int64_t size);

}  // namespace strova::tar
