// Arbitrary bytes decoded as the build information.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "buildinfo/buildinfo.h"
#include "fuzz_target.h"

namespace {

using strova::fuzz::check;

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF):
// every decoded text must be, since bad bytes become U+FFFD.
bool validUtf8(std::string_view s) {
  // The lead byte fixes the sequence length and the payload bits it contributes. Leads 0x80 to
  // 0xC1 and above 0xF4 are refused at once, since they are continuation bytes, start only
  // overlong two-byte forms, or reach past U+10FFFF.
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07u;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails rather than reading past it.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0u) != 0x80u) return false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // The smallest code point each length may carry. For example, E0 80 80 decodes to 0, below
    // 0x800, so it is overlong; F4 90 80 80 decodes to 0x110000, past the limit.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool leapYear(int y) {
  // For example, 2024 and 2000 are leap years and 1900 is not.
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

void checkDate(const strova::Timestamp& t) {
  // The table is built before the month is checked, but it is indexed only on the day check below;
  // by then a bad month has already aborted the run.
  const int days[] = {31, leapYear(t.year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  check(t.year >= 0 && t.year <= 9999, "year out of range");
  check(t.month >= 1 && t.month <= 12, "month out of range");
  check(t.day >= 1 && t.day <= days[t.month - 1], "day out of range");
  check(t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59, "time out of range");
  // No leap second is accepted: a decoded second of 60 counts as a violation.
  check(t.second >= 0 && t.second <= 59, "second out of range");
  check(t.nanosecond >= 0 && t.nanosecond < 1000000000, "fraction out of range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  strova::Result<strova::BuildInfo> info = strova::decodeBuildInfo(text);
  // A refused input only needs a non-empty, single-line message.
  if (!info) {
    const std::string& message = info.error().message();
    check(!message.empty() && message.find('\n') == std::string::npos,
          "error message is not one line");
    return 0;
  }
  // Each decoded text field must be strict UTF-8, whatever bytes the input held.
  for (const std::string* field : {&info->UUID, &info->Owner, &info->Repository, &info->Branch,
                                   &info->Tag, &info->CommitHash}) {
    check(validUtf8(*field), "decoded text is not UTF-8");
  }
  for (const strova::BuildInfoPullRequest& pr : info->PullRequests) {
    check(validUtf8(pr.Title) && validUtf8(pr.CommitHash), "decoded text is not UTF-8");
  }
  // The date is optional; its fields are range-checked only when it is present.
  if (info->Date) checkDate(*info->Date);
  return 0;
}
