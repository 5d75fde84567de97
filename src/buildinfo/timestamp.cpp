/*
 * Parses an RFC 3339 date-time strictly from left to right. TimeParser consumes the text from
 * rest_ field by field, each step either advancing past what it read or storing a reason and
 * returning false. run chains the steps with && so the first failure stops the parse with its
 * reason kept. parseTimestamp wraps that reason in timeError.
 */
#include "buildinfo/timestamp.h"

#include <string>

#include "sys/quote.h"

namespace strova {

namespace {

bool isLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Expects month 1..12; date() only reaches this call after bounded has accepted the month, since
// && evaluates the day check last. For example 2024 is divisible by 4 but not 100, so February has
// 29 days; 1900 is divisible by 100 but not 400, so 28.
int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeapYear(year)) return 29;
  return kDays[month - 1];
}

// Reads the fields front to back; the first failure leaves its reason.
class TimeParser {
 public:
  explicit TimeParser(std::string_view text) : rest_(text) {}

  // The steps run in the written order and && stops at the first failing one. `t` must arrive
  // default-constructed, because fraction adds into nanosecond rather than assigning it.
  bool run(Timestamp& t) {
    return date(t) && literal('T') && timeOfDay(t) && fraction(t.nanosecond) &&
           offset(t.offsetMinutes) && end();
  }

  [[nodiscard]] const std::string& reason() const { return reason_; }

 private:
  bool date(Timestamp& t) {
    return number(4, 4, t.year, "year") && literal('-') && bounded(2, t.month, 1, 12, "month") &&
           literal('-') && bounded(2, t.day, 1, daysIn(t.year, t.month), "day");
  }

  // The hour may have one digit.
  bool timeOfDay(Timestamp& t) {
    return bounded(1, t.hour, 0, 23, "hour") && literal(':') &&
           bounded(2, t.minute, 0, 59, "minute") && literal(':') &&
           bounded(2, t.second, 0, 59, "second");
  }

  // Two digits (or `least` to two) within [low, high].
  bool bounded(size_t least, int& out, int low, int high, std::string_view what) {
    if (!number(least, 2, out, what)) return false;
    if (out >= low && out <= high) return true;
    reason_.assign(what).append(" out of range");
    return false;
  }

  // Between `least` and `most` decimal digits, as many as stand there.
  bool number(size_t least, size_t most, int& out, std::string_view what) {
    size_t n = 0;
    int value = 0;
    while (n < most && n < rest_.size() && isDigit(rest_[n]))
      value = value * 10 + (rest_[n++] - '0');
    if (n < least) return cannotParse(what);
    out = value;
    rest_.remove_prefix(n);
    return true;
  }

  bool literal(char c) {
    if (rest_.empty() || rest_[0] != c) return cannotParse(quoted(std::string_view(&c, 1)));
    rest_.remove_prefix(1);
    return true;
  }

  // An optional "." and at least one digit; digits past the ninth are read
  // but not kept.
  bool fraction(int32_t& nanosecond) {
    if (rest_.empty() || rest_[0] != '.') return true;
    rest_.remove_prefix(1);
    if (rest_.empty() || !isDigit(rest_[0])) return cannotParse("fraction of a second");
    // Each digit weighs a tenth of the one before: ".123" gives 100000000 + 20000000 + 3000000 =
    // 123000000. After the ninth digit `scale` is 0, so further digits are consumed but add
    // nothing.
    int32_t scale = 100'000'000;
    while (!rest_.empty() && isDigit(rest_[0])) {
      nanosecond += (rest_[0] - '0') * scale;
      scale /= 10;
      rest_.remove_prefix(1);
    }
    return true;
  }

  bool offset(int& minutes) {
    if (!rest_.empty() && rest_[0] == 'Z') {
      rest_.remove_prefix(1);
      minutes = 0;
      return true;
    }
    if (rest_.empty() || (rest_[0] != '+' && rest_[0] != '-')) {
      return cannotParse("\"Z\" or an offset");
    }
    // For "-05:30", sign is -1 and the result is -(5 * 60 + 30) = -330. Only an upper-case "Z"
    // means UTC.
    const int sign = rest_[0] == '-' ? -1 : 1;
    rest_.remove_prefix(1);
    int hours = 0;
    int mins = 0;
    if (!bounded(2, hours, 0, 23, "offset hours") || !literal(':') ||
        !bounded(2, mins, 0, 59, "offset minutes")) {
      return false;
    }
    minutes = sign * (hours * 60 + mins);
    return true;
  }

  bool end() {
    if (rest_.empty()) return true;
    reason_ = "extra text: " + quoted(rest_);
    return false;
  }

  // The reason quotes everything still unread from the point of failure, so the message shows
  // where parsing stopped.
  bool cannotParse(std::string_view what) {
    reason_ = "cannot parse " + quoted(rest_) + " as ";
    reason_.append(what);
    return false;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  std::string_view rest_;
  std::string reason_;
};

}  // namespace

Error timeError(std::string_view text, std::string_view reason) {
  std::string message = "parsing time " + quoted(text) + ": ";
  message.append(reason);
  return Error(std::move(message));
}

Result<Timestamp> parseTimestamp(std::string_view text) {
  Timestamp t;
  TimeParser parser(text);
  // On failure the partly filled `t` is dropped and only the error returns.
  if (!parser.run(t)) return fail(timeError(text, parser.reason()));
  return t;
}

}  // namespace strova
