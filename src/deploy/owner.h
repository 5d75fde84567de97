#pragma once

#include <cerrno>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "sys/error.h"

namespace strova {

/// The largest buffer a user or group database lookup may use.
inline constexpr size_t kMaxLookupBuffer = 1048576;

/// The first buffer size for a lookup: `recommended` (what sysconf says),
/// 1024 when it recommends none (-1), never more than kMaxLookupBuffer.
[[nodiscard]] size_t initialLookupBuffer(long recommended);

/// Calls `lookup(buffer)` (a reentrant getXXnam_r returning an errno),
/// doubling `buffer` while it reports ERANGE. Fails with the system's text
/// for any other errno, or with "internal buffer exceeds 1048576 bytes" when
/// the next size would pass kMaxLookupBuffer.
template <class Lookup>
[[nodiscard]] Status lookupGrowing(std::vector<char>& buffer, Lookup&& lookup) {
  for (;;) {
    const int err = lookup(std::span<char>(buffer));
    if (err == 0) return {};
    if (err != ERANGE) return fail(errnoText(err));
    if (buffer.size() * 2 > kMaxLookupBuffer) {
      return fail("internal buffer exceeds " + std::to_string(kMaxLookupBuffer) + " bytes");
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace strova
