#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "fixtures.h"

namespace strova::testing {

/// A TarEntry without spelling out every field.
[[nodiscard]] TarEntry entry(std::string name, std::string content = {}, char type = '0',
                             std::string linkname = {});

/// What one entry of a pass looked like.
struct SeenEntry {
  std::string name;
  char typeflag = 0;
  int64_t mode = 0;
  int64_t size = 0;
  std::string linkname;
  std::string content;

  bool operator==(const SeenEntry&) const = default;
};

/// Every entry of a pass over an archive and how the pass ended: `error`
/// is empty at the end of the archive, else the message of the first error
/// (from opening, a next step or reading content).
struct PassResult {
  std::vector<SeenEntry> entries;
  std::string error;

  bool operator==(const PassResult&) const = default;
};

/// Reads the archive at `path` whole with ArchivePass.
[[nodiscard]] PassResult readArchive(const std::string& path, Decoding decoding = Decoding::kAhead);

/// `data` as raw deflate data (RFC 1951), without a gzip wrapper.
[[nodiscard]] std::string rawDeflate(std::string_view data);

/// The optional parts of a gzip member header.
struct GzipHeaderParts {
  std::optional<std::string> extra = {};
  std::optional<std::string> name = {};     ///< written with its NUL
  std::optional<std::string> comment = {};  ///< written with its NUL
  bool headerCrc = false;
};

/// The header of a gzip member with the given optional parts.
[[nodiscard]] std::string gzipHeader(const GzipHeaderParts& parts = {});

/// The trailer of a gzip member holding `data`: CRC-32 and length.
[[nodiscard]] std::string gzipTrailer(std::string_view data);

/// One gzip member holding `data`, with the given header parts.
[[nodiscard]] std::string gzipMember(std::string_view data, const GzipHeaderParts& parts = {});

/// One gzip member holding `data` (at most 65535 bytes) in a single stored
/// deflate block, so that compressed and decompressed offsets line up:
/// byte i of `data` is byte 15 + i of the member.
[[nodiscard]] std::string storedMember(std::string_view data);

/// `bytes` bytes that do not compress, the same for the same seed.
[[nodiscard]] std::string noise(size_t bytes, unsigned seed = 1);

/// Overwrites `bytes` at `offset` of the header block at `block` of `tar`
/// and makes its checksum right again.
void patchHeader(std::string& tar, size_t block, size_t offset, std::string_view bytes);

/// A pax extended header record "length key=value\n".
[[nodiscard]] std::string paxRecord(std::string_view key, std::string_view value);

}  // namespace strova::testing
