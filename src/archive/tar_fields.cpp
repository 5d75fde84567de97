/*
 * Parses tar header fields and pax extended-header content: numeric fields in octal or base-256,
 * pax decimals and times, "length key=value\n" records, and sparse maps in their pax and line
 * forms. FieldParser gathers a failure flag across one header's fields instead of failing each
 * field. parsePaxRecords takes records one at a time with takePaxRecord, stores the keys listed in
 * kKnownKeys through member pointers, and joins old offset and numbytes pairs into sparseMap.
 * parseSparseMap or parseSparseLines then turn a map into SparseEntry runs, which
 * validSparseEntries checks against the file size.
 */
#include "archive/tar_fields.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace strova::tar {
namespace {

// Keeps text left after one sign to plain ASCII digits, so "+-5" or an empty string is rejected.
bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The whole text must be consumed and fit 64 bits, so "12x" and out-of-range numbers give nullopt.
std::optional<uint64_t> parseUnsigned(std::string_view text, int base) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Strips any of `chars` from both ends, so "  17 \0" becomes "17"; all padding gives an empty
// view.
std::string_view trim(std::string_view field, std::string_view chars) {
  size_t first = field.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  size_t last = field.find_last_not_of(chars);
  return field.substr(first, last - first + 1);
}

struct KnownKey {
  std::string_view name;
  std::string PaxRecords::*field;
};

// Both clear() and parsePaxRecords walk this table, so a key added here is both stored and
// cleared.
constexpr KnownKey kKnownKeys[] = {
    {"path", &PaxRecords::path},
    {"linkpath", &PaxRecords::linkpath},
    {"uname", &PaxRecords::uname},
    {"gname", &PaxRecords::gname},
    {"uid", &PaxRecords::uid},
    {"gid", &PaxRecords::gid},
    {"atime", &PaxRecords::atime},
    {"mtime", &PaxRecords::mtime},
    {"ctime", &PaxRecords::ctime},
    {"size", &PaxRecords::size},
    {"GNU.sparse.major", &PaxRecords::sparseMajor},
    {"GNU.sparse.minor", &PaxRecords::sparseMinor},
    {"GNU.sparse.name", &PaxRecords::sparseName},
    {"GNU.sparse.size", &PaxRecords::sparseSize},
    {"GNU.sparse.realsize", &PaxRecords::sparseRealSize},
    {"GNU.sparse.numblocks", &PaxRecords::sparseNumBlocks},
    {"GNU.sparse.map", &PaxRecords::sparseMap},
};

// NULs are refused in the values of the four text keys only; for any other key only the key itself
// is checked.
bool validPaxRecord(std::string_view key, std::string_view value) {
  if (key.empty()) return false;
  if (key == "path" || key == "linkpath" || key == "uname" || key == "gname") {
    return value.find('\0') == std::string_view::npos;
  }
  return key.find('\0') == std::string_view::npos;
}

bool appendSparseEntry(std::string_view offset, std::string_view length,
                       std::vector<SparseEntry>& out) {
  // Negative numbers pass here and are rejected later by validSparseEntries.
  std::optional<int64_t> o = parseDecimal(offset);
  std::optional<int64_t> l = parseDecimal(length);
  if (!o || !l) return false;
  out.push_back({*o, *l});
  return true;
}

}  // namespace

std::string_view cString(std::string_view field) {
  return field.substr(0, field.find('\0'));
}

int64_t FieldParser::numeric(std::string_view field) {
  if (field.empty() || !(static_cast<unsigned char>(field[0]) & 0x80)) return octal(field);
  // Base-256: a big-endian two's complement number below the marker bit;
  // a negative one is read through its complement (-a-1 == ~a).
  const unsigned char invert = (static_cast<unsigned char>(field[0]) & 0x40) ? 0xff : 0x00;
  uint64_t value = 0;
  for (size_t i = 0; i < field.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(field[i]) ^ invert;
    if (i == 0) c &= 0x7f;
    // Checked before each shift, so leading zero bytes in a long field are accepted as long as the
    // value fits.
    if (value >> 56 != 0) {
      failed_ = true;
      return 0;
    }
    value = (value << 8) | c;
  }
  // A set bit 63 would turn the value negative once cast.
  if (value >> 63 != 0) {
    failed_ = true;
    return 0;
  }
  return invert ? ~static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

int64_t FieldParser::octal(std::string_view field) {
  // "0000644 \0" trims to "0000644", which reads as 420; cString then cuts at any NUL left inside.
  std::string_view text = trim(field, std::string_view(" \0", 2));
  if (text.empty()) return 0;
  std::optional<uint64_t> value = parseUnsigned(cString(text), 8);
  if (!value || *value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    failed_ = true;
    return 0;
  }
  return static_cast<int64_t>(*value);
}

std::optional<int64_t> parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (!allDigits(text)) return std::nullopt;
  std::optional<uint64_t> magnitude = parseUnsigned(text, 10);
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // A negative number may reach kMax + 1, and 0 - magnitude wraps to the bit pattern of INT64_MIN.
  if (!magnitude || *magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  if (negative) return static_cast<int64_t>(0 - *magnitude);
  return static_cast<int64_t>(*magnitude);
}

std::optional<int64_t> parsePaxTime(std::string_view text) {
  // The fraction's digits are checked and dropped, so "-1.5" gives -1 and "5." gives 5, while ".5"
  // fails on its empty seconds.
  size_t dot = text.find('.');
  std::optional<int64_t> seconds = parseDecimal(text.substr(0, dot));
  if (!seconds) return std::nullopt;
  if (dot != std::string_view::npos) {
    std::string_view fraction = text.substr(dot + 1);
    if (!fraction.empty() && !allDigits(fraction)) return std::nullopt;
  }
  return seconds;
}

std::optional<PaxRecord> takePaxRecord(std::string_view& records) {
  size_t blank = records.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::optional<int64_t> length = parseDecimal(records.substr(0, blank));
  // The length counts the whole record, its digits, blank and newline included: "11 path=ab\n" is
  // 11 bytes and yields the record "path=ab".
  if (!length || *length < 5 || static_cast<uint64_t>(*length) > records.size() ||
      static_cast<size_t>(*length) <= blank + 1) {
    return std::nullopt;
  }
  const auto end = static_cast<size_t>(*length);
  if (records[end - 1] != '\n') return std::nullopt;
  std::string_view record = records.substr(blank + 1, end - 1 - (blank + 1));
  size_t equals = record.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  PaxRecord result{record.substr(0, equals), record.substr(equals + 1)};
  if (!validPaxRecord(result.key, result.value)) return std::nullopt;
  // `records` moves on only for a record that parsed, so on failure it is left as it was.
  records.remove_prefix(end);
  return result;
}

void PaxRecords::clear() {
  for (const KnownKey& k : kKnownKeys)
    (this->*k.field).clear();
}

bool parsePaxRecords(std::string_view content, PaxRecords& out) {
  out.clear();
  // The oldest sparse form writes its map as repeated offset and numbytes
  // records, which must alternate.
  std::string pairs;
  size_t pieces = 0;
  while (!content.empty()) {
    std::optional<PaxRecord> record = takePaxRecord(content);
    if (!record) return false;
    if (record->key == "GNU.sparse.offset" || record->key == "GNU.sparse.numbytes") {
      // Offsets must come at even places and numbytes at odd ones; a comma in a value would break
      // the joined map.
      const bool wantOffset = pieces % 2 == 0;
      if ((record->key == "GNU.sparse.offset") != wantOffset ||
          record->value.find(',') != std::string_view::npos) {
        return false;
      }
      if (pieces++ > 0) pairs += ',';
      pairs += record->value;
      continue;
    }
    auto known = std::find_if(std::begin(kKnownKeys), std::end(kKnownKeys),
                              [&](const KnownKey& k) { return k.name == record->key; });
    // Unknown keys are skipped, and a repeated known key overwrites its earlier value.
    if (known != std::end(kKnownKeys)) out.*(known->field) = record->value;
  }
  // Joined pairs replace any GNU.sparse.map record.
  if (pieces > 0) out.sparseMap = std::move(pairs);
  return true;
}

std::optional<size_t> parseSparseCount(std::string_view text) {
  std::optional<int64_t> count = parseDecimal(text);
  // The bound keeps the entry count, and the vector built from it, to at most 1 MiB of entries.
  if (!count || *count < 0 || static_cast<uint64_t>(*count) > kMaxSparseEntries) {
    return std::nullopt;
  }
  return static_cast<size_t>(*count);
}

bool parseSparseMap(std::string_view count, std::string_view map, std::vector<SparseEntry>& out) {
  out.clear();
  std::optional<size_t> entries = parseSparseCount(count);
  if (!entries) return false;
  const size_t pieces =
      map.empty() ? 0 : static_cast<size_t>(std::count(map.begin(), map.end(), ',')) + 1;
  if (pieces != 2 * *entries) return false;
  while (!map.empty()) {
    size_t comma = map.find(',');
    std::string_view offset = map.substr(0, comma);
    // The count check above makes the pieces even, so every offset here is followed by a comma.
    map.remove_prefix(comma + 1);
    comma = map.find(',');
    std::string_view length = map.substr(0, comma);
    map.remove_prefix(comma == std::string_view::npos ? map.size() : comma + 1);
    if (!appendSparseEntry(offset, length, out)) return false;
  }
  return true;
}

bool parseSparseLines(std::string_view lines, size_t count, std::vector<SparseEntry>& out) {
  out.clear();
  // Once the lines run out, takeLine returns empty views, which fail parseDecimal.
  auto takeLine = [&lines] {
    size_t newline = lines.find('\n');
    std::string_view line = lines.substr(0, newline);
    lines.remove_prefix(newline == std::string_view::npos ? lines.size() : newline + 1);
    return line;
  };
  for (size_t i = 0; i < count; ++i) {
    std::string_view offset = takeLine();
    std::string_view length = takeLine();
    if (!appendSparseEntry(offset, length, out)) return false;
  }
  return true;
}

bool validSparseEntries(const std::vector<SparseEntry>& entries, int64_t size) {
  if (size < 0) return false;
  // Starts at {0, 0}, so the first run only needs a non-negative offset; runs that touch, where
  // one ends at the next one's offset, are allowed.
  SparseEntry previous;
  for (const SparseEntry& e : entries) {
    if (e.offset < 0 || e.length < 0) return false;
    // Checked before end() so that offset + length cannot overflow.
    if (e.offset > std::numeric_limits<int64_t>::max() - e.length) return false;
    if (e.end() > size) return false;
    if (previous.end() > e.offset) return false;
    previous = e;
  }
  return true;
}

}  // namespace strova::tar
