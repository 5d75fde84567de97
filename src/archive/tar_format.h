#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace strova::tar {

inline constexpr size_t kBlockSize = 512;

/// Type flags with a meaning of their own to the reader.
inline constexpr char kTypeRegularOld = '\0';
inline constexpr char kTypeRegular = '0';
inline constexpr char kTypeDirectory = '5';
inline constexpr char kTypePaxHeader = 'x';
inline constexpr char kTypePaxGlobal = 'g';
inline constexpr char kTypeLongName = 'L';
inline constexpr char kTypeLongLink = 'K';
inline constexpr char kTypeGnuSparse = 'S';

/// True for the types that store no content ('1' to '6': links, devices,
/// directories, FIFOs), whatever their size field says.
[[nodiscard]] constexpr bool isHeaderOnlyType(char typeflag) {
  return typeflag >= '1' && typeflag <= '6';
}

/// The padding that fills content of `size` bytes up to whole blocks.
[[nodiscard]] constexpr int64_t blockPadding(int64_t size) {
  return -size & static_cast<int64_t>(kBlockSize - 1);
}

/// The header formats, told apart by their magic fields.
enum class Format { kUnknown, kV7, kUstar, kGnu, kStar };

/// The old GNU sparse map in a header block or in one of its extension
/// blocks: `count` entries of an offset and a length field, then a flag that
/// says whether an extension block follows.
class SparseArray {
 public:
  SparseArray(std::string_view block, size_t start, size_t count)
      : block_(block), start_(start), count_(count) {}

  [[nodiscard]] size_t count() const { return count_; }
  [[nodiscard]] std::string_view offset(size_t i) const {
    return block_.substr(start_ + i * 24, 12);
  }
  [[nodiscard]] std::string_view length(size_t i) const {
    return block_.substr(start_ + i * 24 + 12, 12);
  }
  [[nodiscard]] bool isExtended() const { return block_[start_ + count_ * 24] != 0; }

 private:
  std::string_view block_;
  size_t start_;
  size_t count_;
};

/// One 512-byte header block, with one accessor for each field of the V7,
/// ustar, star and GNU layouts. Fields are raw bytes; tar_fields reads them.
class Block {
 public:
  [[nodiscard]] char* data() { return bytes_.data(); }
  [[nodiscard]] std::string_view raw() const { return {bytes_.data(), bytes_.size()}; }

  // V7.
  [[nodiscard]] std::string_view name() const { return field(0, 100); }
  [[nodiscard]] std::string_view mode() const { return field(100, 8); }
  [[nodiscard]] std::string_view uid() const { return field(108, 8); }
  [[nodiscard]] std::string_view gid() const { return field(116, 8); }
  [[nodiscard]] std::string_view size() const { return field(124, 12); }
  [[nodiscard]] std::string_view modTime() const { return field(136, 12); }
  [[nodiscard]] std::string_view checksum() const { return field(148, 8); }
  [[nodiscard]] char typeflag() const { return bytes_[156]; }
  [[nodiscard]] std::string_view linkName() const { return field(157, 100); }

  // ustar (star and GNU share these).
  [[nodiscard]] std::string_view magic() const { return field(257, 6); }
  [[nodiscard]] std::string_view version() const { return field(263, 2); }
  [[nodiscard]] std::string_view userName() const { return field(265, 32); }
  [[nodiscard]] std::string_view groupName() const { return field(297, 32); }
  [[nodiscard]] std::string_view devMajor() const { return field(329, 8); }
  [[nodiscard]] std::string_view devMinor() const { return field(337, 8); }
  [[nodiscard]] std::string_view prefix() const { return field(345, 155); }

  // star.
  [[nodiscard]] std::string_view starPrefix() const { return field(345, 131); }
  [[nodiscard]] std::string_view starAccessTime() const { return field(476, 12); }
  [[nodiscard]] std::string_view starChangeTime() const { return field(488, 12); }
  [[nodiscard]] std::string_view starTrailer() const { return field(508, 4); }

  // GNU.
  [[nodiscard]] std::string_view gnuAccessTime() const { return field(345, 12); }
  [[nodiscard]] std::string_view gnuChangeTime() const { return field(357, 12); }
  [[nodiscard]] SparseArray gnuSparse() const { return {raw(), 386, 4}; }
  [[nodiscard]] std::string_view gnuRealSize() const { return field(483, 12); }

  /// The block read as a GNU sparse extension block.
  [[nodiscard]] SparseArray sparseExtension() const { return {raw(), 0, 21}; }

  /// True when every byte is zero.
  [[nodiscard]] bool isZero() const;

  /// The format the magic fields name, or kUnknown when the checksum
  /// field does not match the sum of the block's bytes, taken as unsigned
  /// or as signed, with the checksum field counted as blanks.
  [[nodiscard]] Format format() const;

 private:
  [[nodiscard]] std::string_view field(size_t offset, size_t length) const {
    return {bytes_.data() + offset, length};
  }

  std::array<char, kBlockSize> bytes_{};
};

}  // namespace strova::tar
