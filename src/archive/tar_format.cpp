/*
 * Recognizes a 512-byte tar header block. isZero spots the all-zero blocks that mark the end of an
 * archive. format first checks the stored octal checksum, then tells the layouts apart by their
 * magic, version and trailer fields, and falls back to V7 when none match.
 */
#include "archive/tar_format.h"

#include <algorithm>

#include "archive/tar_fields.h"

namespace strova::tar {
namespace {

constexpr std::string_view kMagicUstar("ustar\0", 6);
constexpr std::string_view kMagicGnu("ustar ", 6);
constexpr std::string_view kVersionGnu(" \0", 2);
constexpr std::string_view kTrailerStar("tar\0", 4);

}  // namespace

bool Block::isZero() const {
  return std::all_of(bytes_.begin(), bytes_.end(), [](char c) { return c == 0; });
}

Format Block::format() const {
  FieldParser parser;
  const int64_t stored = parser.octal(checksum());
  // One plain pass over every byte (which vectorizes), then the checksum
  // field itself counted as eight blanks instead.
  int32_t unsignedSum = 0;
  int32_t signedSum = 0;
  for (char c : bytes_) {
    unsignedSum += static_cast<unsigned char>(c);
    signedSum += static_cast<signed char>(c);
  }
  for (size_t i = 148; i < 156; ++i) {
    unsignedSum += ' ' - static_cast<unsigned char>(bytes_[i]);
    signedSum += ' ' - static_cast<signed char>(bytes_[i]);
  }
  // Either sum is accepted, so writers that summed bytes as signed char still pass; an unreadable
  // checksum field rejects the block outright.
  if (parser.failed() || (stored != unsignedSum && stored != signedSum)) return Format::kUnknown;

  if (magic() == kMagicUstar) return starTrailer() == kTrailerStar ? Format::kStar : Format::kUstar;
  if (magic() == kMagicGnu && version() == kVersionGnu) return Format::kGnu;
  return Format::kV7;
}

}  // namespace strova::tar
