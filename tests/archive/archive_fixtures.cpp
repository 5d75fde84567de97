/*
 * Test helpers that build tar and gzip bytes by hand and read archives back through ArchivePass.
 * gzipMember joins gzipHeader, rawDeflate and gzipTrailer, while storedMember builds a member
 * without compression. patchHeader and paxRecord edit or add tar data for malformed or extended
 * cases. readArchive collects every entry and stops at the first error.
 */
#include "archive_fixtures.h"

#include <isa-l/crc.h>

#include <cstdio>
#include <random>
#include <stdexcept>

#include "archive/archive.h"

namespace strova::testing {

TarEntry entry(std::string name, std::string content, char type, std::string linkname) {
  return TarEntry{.name = std::move(name),
                  .type = type,
                  .mode = 0644,
                  .content = std::move(content),
                  .linkname = std::move(linkname)};
}

PassResult readArchive(const std::string& path, Decoding decoding) {
  PassResult result;
  Result<ArchivePass> pass = ArchivePass::open(path, decoding);
  if (!pass) {
    result.error = pass.error().message();
    return result;
  }
  // Entries read before an error stay in the result next to the error message.
  for (;;) {
    Result<const Header*> hdr = pass->next();
    if (!hdr) {
      result.error = hdr.error().message();
      return result;
    }
    if (*hdr == nullptr) return result;
    const Header& h = **hdr;
    result.entries.push_back({h.name, h.typeflag, h.mode, h.size, h.linkname, {}});
    for (;;) {
      Result<std::string_view> chunk = pass->readChunk();
      if (!chunk) {
        result.error = chunk.error().message();
        return result;
      }
      // An empty chunk marks the end of this entry's content.
      if (chunk->empty()) break;
      result.entries.back().content += *chunk;
    }
  }
}

std::string rawDeflate(std::string_view data) {
  // gzipBytes writes a bare 10-byte member header and an 8-byte trailer.
  std::string gz = gzipBytes(data);
  // Byte 3 is the gzip flag byte. Zero means no optional fields, so the header is exactly the 10
  // bytes cut off.
  if (gz.size() < 18 || gz[3] != 0) throw std::runtime_error("rawDeflate: unexpected gzip header");
  return gz.substr(10, gz.size() - 18);
}

namespace {

uint32_t crc32(std::string_view data) {
  return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

void putLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

std::string gzipHeader(const GzipHeaderParts& parts) {
  char flags = 0;
  if (parts.headerCrc) flags |= 2;
  if (parts.extra) flags |= 4;
  if (parts.name) flags |= 8;
  if (parts.comment) flags |= 16;
  // Magic, the deflate method, the flag bits set above, a zero time and a zero extra-flags byte,
  // then the OS byte.
  std::string h{'\x1f', '\x8b', '\x08', flags, 0, 0, 0, 0, 0, '\x03'};
  if (parts.extra) {
    putLittleEndian(h, static_cast<uint32_t>(parts.extra->size()), 2);
    h += *parts.extra;
  }
  if (parts.name) h += *parts.name + '\0';
  if (parts.comment) h += *parts.comment + '\0';
  // The header checksum is the low 16 bits of the CRC-32 of every header byte written so far.
  if (parts.headerCrc) putLittleEndian(h, crc32(h) & 0xffff, 2);
  return h;
}

std::string gzipTrailer(std::string_view data) {
  std::string t;
  putLittleEndian(t, crc32(data), 4);
  putLittleEndian(t, static_cast<uint32_t>(data.size()), 4);
  return t;
}

std::string gzipMember(std::string_view data, const GzipHeaderParts& parts) {
  return gzipHeader(parts) + rawDeflate(data) + gzipTrailer(data);
}

std::string storedMember(std::string_view data) {
  if (data.size() > 0xffff) throw std::runtime_error("storedMember: more than one block");
  std::string block = "\x01";  // the final block, stored
  // LEN, then its ones' complement NLEN, both little-endian: 5 bytes give 05 00 FA FF.
  putLittleEndian(block, static_cast<uint32_t>(data.size()), 2);
  putLittleEndian(block, static_cast<uint32_t>(~data.size()) & 0xffff, 2);
  return gzipHeader() + block + std::string(data) + gzipTrailer(data);
}

std::string noise(size_t bytes, unsigned seed) {
  // A fixed seed gives the same bytes on each run.
  std::mt19937 gen(seed);
  std::string out(bytes, '\0');
  for (char& c : out)
    c = static_cast<char>(gen() & 0xff);
  return out;
}

void patchHeader(std::string& tar, size_t block, size_t offset, std::string_view bytes) {
  char* b = tar.data() + block * 512;
  std::copy(bytes.begin(), bytes.end(), b + offset);
  // While the sum is taken, the checksum field counts as eight blanks. It then holds six octal
  // digits and a NUL, which leaves its last byte a blank.
  std::fill(b + 148, b + 156, ' ');
  unsigned sum = 0;
  for (size_t i = 0; i < 512; ++i)
    sum += static_cast<unsigned char>(b[i]);
  std::snprintf(b + 148, 8, "%06o", sum);
}

std::string paxRecord(std::string_view key, std::string_view value) {
  // The length counts itself, so try widths until it fits.
  const size_t body = key.size() + value.size() + 3;  // blank, "=", newline
  for (size_t digits = 1;; ++digits) {
    const size_t total = body + digits;
    // Example: body 98 tries 99 (two digits, not one), then 100 (three, not two), then 101, which
    // has three digits, so the record is 101 bytes.
    if (std::to_string(total).size() == digits) {
      return std::to_string(total) + " " + std::string(key) + "=" + std::string(value) + "\n";
    }
  }
}

}  // namespace strova::testing
