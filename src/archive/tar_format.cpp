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
  int64_t unsignedSum = 0;
  int64_t signedSum = 0;
  for (size_t i = 0; i < kBlockSize; ++i) {
    // The checksum field itself counts as eight blanks.
    const char c = (i >= 148 && i < 156) ? ' ' : bytes_[i];
    unsignedSum += static_cast<unsigned char>(c);
    signedSum += static_cast<signed char>(c);
  }
  if (parser.failed() || (stored != unsignedSum && stored != signedSum)) return Format::kUnknown;

  if (magic() == kMagicUstar) return starTrailer() == kTrailerStar ? Format::kStar : Format::kUstar;
  if (magic() == kMagicGnu && version() == kVersionGnu) return Format::kGnu;
  return Format::kV7;
}

}  // namespace strova::tar
