#pragma once

#include <cstdint>
#include <string_view>

#include "sys/error.h"

namespace strova {

/// A point in time as written: calendar date, time of day and the offset
/// from UTC it was written in.
struct Timestamp {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t nanosecond = 0;
  int offsetMinutes = 0;  ///< east of UTC; "Z" is 0

  bool operator==(const Timestamp&) const = default;
};

/// Parses an RFC 3339 date-time: "YYYY-MM-DD", "T", an hour of one or two
/// digits, ":MM:SS", an optional "." with one or more digits (the first
/// nine kept), then "Z" or "+hh:mm" / "-hh:mm". The date must exist and the
/// time lie within 00:00:00 and 23:59:59. Fails with
/// "parsing time "<text>": <reason>".
[[nodiscard]] Result<Timestamp> parseTimestamp(std::string_view text);

/// The error "parsing time "<text>": <reason>", `text` quoted with escapes.
[[nodiscard]] Error timeError(std::string_view text, std::string_view reason);

}  // namespace strova
