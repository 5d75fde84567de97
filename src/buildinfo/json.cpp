/*
 * Validates JSON text, then reads it in a second, lenient pass. checkValid runs Scanner over the
 * whole text and returns the first syntax error, either "invalid character ..." or "unexpected end
 * of JSON input". Reader should walk the text only after that succeeds: its peek, skip, enter and
 * nextMember/nextElement check almost nothing and rely on the grammar already holding.
 * decodeString turns a string body into UTF-8, and equalFold matches keys against lowercase names.
 */
#include "buildinfo/json.h"

#include <array>
#include <cstdint>
#include <vector>

#include "sys/quote.h"
#include "sys/utf8.h"

namespace strova::json {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The validating pass. Open containers live on an explicit stack, so
// hostile nesting costs heap bounded by kMaxDepth, never call stack.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Each turn scans one value; a freshly opened, non-empty container sends the loop back for its
  // first element before any separator is looked at. Trace "[[1]]": the two opens return false, 1
  // returns true, then scanAfterValue pops both brackets, finds the stack empty at the end of the
  // text, and run succeeds.
  Status run() {
    for (;;) {
      Result<bool> complete = scanValue();
      if (!complete) return fail(complete.error());
      if (!*complete) continue;  // a container opened; its first value follows
      Result<bool> more = scanAfterValue();
      if (!more) return fail(more.error());
      if (!*more) return {};
    }
  }

 private:
  enum class Container : uint8_t { Object, Array };

  // True when a whole value was passed over, false when a non-empty
  // container was opened.
  Result<bool> scanValue() {
    skipSpace();
    if (atEnd()) return fail(unexpectedEnd());
    const char c = cur();
    switch (c) {
      case '{':
      case '[':
        return scanOpen(c == '{' ? Container::Object : Container::Array);
      case '"':
        return done(scanString());
      case 't':
        return done(scanLiteral("true"));
      case 'f':
        return done(scanLiteral("false"));
      case 'n':
        return done(scanLiteral("null"));
      default:
        if (c == '-' || isDigit(c)) return done(scanNumber());
        return fail(invalid("looking for beginning of value"));
    }
  }

  // For an object the first key and its colon are consumed here, so the next scanValue starts at
  // the member's value. The depth check comes before the push, so no more than kMaxDepth
  // containers are ever open.
  Result<bool> scanOpen(Container container) {
    if (stack_.size() >= kMaxDepth) return fail(invalid("exceeded max depth"));
    stack_.push_back(container);
    ++pos_;
    skipSpace();
    if (atEnd()) return fail(unexpectedEnd());
    if (cur() == (container == Container::Object ? '}' : ']')) {
      ++pos_;
      stack_.pop_back();
      return true;
    }
    if (container == Container::Array) return false;
    if (Status s = scanKey(); !s) return fail(s.error());
    return false;
  }

  // After a value: closes containers and passes separators. True when
  // another value follows, false at the end of the text.
  Result<bool> scanAfterValue() {
    // One call may close several containers in a row, as after the 1 in {"a":[1]}. A trailing
    // comma as in "[1,]" returns true here and then fails in scanValue at ']' with "looking for
    // beginning of value".
    for (;;) {
      skipSpace();
      if (stack_.empty()) {
        if (!atEnd()) return fail(invalid("after top-level value"));
        return false;
      }
      if (atEnd()) return fail(unexpectedEnd());
      const bool inObject = stack_.back() == Container::Object;
      const char c = cur();
      if (c == ',') {
        ++pos_;
        if (!inObject) return true;
        if (Status s = scanKey(); !s) return fail(s.error());
        return true;
      }
      if (c != (inObject ? '}' : ']')) {
        return fail(invalid(inObject ? "after object key:value pair" : "after array element"));
      }
      ++pos_;
      stack_.pop_back();
    }
  }

  Status scanKey() {
    skipSpace();
    if (atEnd()) return fail(unexpectedEnd());
    if (cur() != '"') return fail(invalid("looking for beginning of object key string"));
    if (Status s = scanString(); !s) return s;
    skipSpace();
    if (atEnd()) return fail(unexpectedEnd());
    if (cur() != ':') return fail(invalid("after object key"));
    ++pos_;
    return {};
  }

  Status scanString() {
    ++pos_;
    for (;;) {
      // Bytes below 0x20 stop the run and are rejected; bytes from 0x80 up stay above the bound
      // after the cast and pass unchecked, so malformed UTF-8 is left to decodeString.
      while (!atEnd() && static_cast<unsigned char>(cur()) >= 0x20 && cur() != '"' &&
             cur() != '\\') {
        ++pos_;
      }
      if (atEnd()) return fail(unexpectedEnd());
      if (cur() == '"') {
        ++pos_;
        return {};
      }
      if (cur() != '\\') return fail(invalid("in string literal"));
      if (Status s = scanEscape(); !s) return s;
    }
  }

  Status scanEscape() {
    ++pos_;
    if (atEnd()) return fail(unexpectedEnd());
    static constexpr std::string_view kSimple = "\"\\/bfnrt";
    if (kSimple.find(cur()) != std::string_view::npos) {
      ++pos_;
      return {};
    }
    if (cur() != 'u') return fail(invalid("in string escape code"));
    ++pos_;
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (atEnd()) return fail(unexpectedEnd());
      if (hexValue(cur()) < 0) return fail(invalid("in \\u hexadecimal character escape"));
    }
    return {};
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  Status scanNumber() {
    if (cur() == '-') ++pos_;
    if (Status s = expectDigit("in numeric literal"); !s) return s;
    // A leading zero takes no more digits: in "01" the scan stops after 0, and the 1 then fails as
    // "after top-level value".
    if (cur() == '0') {
      ++pos_;
    } else {
      skipDigits();
    }
    if (!atEnd() && cur() == '.') {
      ++pos_;
      if (Status s = expectDigit("after decimal point in numeric literal"); !s) return s;
      skipDigits();
    }
    if (!atEnd() && (cur() == 'e' || cur() == 'E')) {
      ++pos_;
      if (!atEnd() && (cur() == '+' || cur() == '-')) ++pos_;
      if (Status s = expectDigit("in exponent of numeric literal"); !s) return s;
      skipDigits();
    }
    return {};
  }

  Status expectDigit(std::string_view context) {
    if (atEnd()) return fail(unexpectedEnd());
    if (!isDigit(cur())) return fail(invalid(context));
    return {};
  }

  void skipDigits() {
    while (!atEnd() && isDigit(cur()))
      ++pos_;
  }

  Status scanLiteral(std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i, ++pos_) {
      if (atEnd()) return fail(unexpectedEnd());
      if (cur() != word[i]) {
        std::string context = "in literal ";
        context.append(word).append(" (expecting ").append(quoteChar(word[i])).append(")");
        return fail(invalid(context));
      }
    }
    return {};
  }

  static Result<bool> done(Status s) {
    if (!s) return fail(s.error());
    return true;
  }

  void skipSpace() {
    while (!atEnd() && isSpace(cur()))
      ++pos_;
  }
  bool atEnd() const { return pos_ >= text_.size(); }
  char cur() const { return text_[pos_]; }

  static Error unexpectedEnd() { return Error("unexpected end of JSON input"); }
  Error invalid(std::string_view context) const {
    std::string text = "invalid character ";
    text.append(quoteChar(cur())).append(" ").append(context);
    return Error(std::move(text));
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::vector<Container> stack_;
};

// Reads the four hex digits of a \u escape at the start of `hex`.
char32_t hexUnit(std::string_view hex) {
  // Expects four hex digits, as checkValid guarantees; "00e9" gives 0xE9.
  char32_t unit = 0;
  for (char c : hex.substr(0, 4))
    unit = unit << 4 | static_cast<char32_t>(hexValue(c));
  return unit;
}

bool isHighSurrogate(char32_t u) {
  return u >= 0xD800 && u < 0xDC00;
}
bool isLowSurrogate(char32_t u) {
  return u >= 0xDC00 && u < 0xE000;
}

// Decodes the \u escape at the start of `raw` (a high surrogate takes the
// low one that follows it along) and returns how many bytes it used.
size_t appendUnicodeEscape(std::string& out, std::string_view raw) {
  const char32_t unit = hexUnit(raw.substr(2));
  if (isHighSurrogate(unit) && raw.size() >= 12 && raw.substr(6, 2) == "\\u") {
    const char32_t low = hexUnit(raw.substr(8));
    if (isLowSurrogate(low)) {
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      return 12;
    }
  }
  // An unpaired surrogate becomes the replacement character and uses only its own six bytes, so an
  // escape after it is decoded separately.
  appendUtf8(out, isHighSurrogate(unit) || isLowSurrogate(unit) ? kReplacementChar : unit);
  return 6;
}

// Decodes the escape at the start of `raw` and returns how many bytes it used.
size_t appendEscape(std::string& out, std::string_view raw) {
  // An escape cut off at the end of raw writes nothing and consumes the rest, which ends
  // decodeString's loop.
  if (raw.size() < 2) return raw.size();
  const char c = raw[1];
  if (c == 'u') return raw.size() < 6 ? raw.size() : appendUnicodeEscape(out, raw);
  // '"', '\\' and '/' stand for themselves.
  static constexpr std::string_view kNames = "bfnrt";
  static constexpr std::string_view kBytes = "\b\f\n\r\t";
  const size_t i = kNames.find(c);
  out.push_back(i == std::string_view::npos ? c : kBytes[i]);
  return 2;
}

}  // namespace

std::string_view kindName(Kind kind) {
  static constexpr std::array<std::string_view, 6> kNames = {"null",   "bool",   "number",
                                                             "string", "object", "array"};
  // Indexes by the enumerator's value, so this list must follow Kind's order.
  return kNames[static_cast<size_t>(kind)];
}

Status checkValid(std::string_view text) {
  return Scanner(text).run();
}

bool equalFold(std::string_view key, std::string_view name) {
  size_t i = 0;
  // Only key is folded, so name must be lowercase: "Commit_Hash" matches "commit_hash", but a
  // capital letter in name never matches.
  for (char want : name) {
    if (i >= key.size()) return false;
    const char c = key[i];
    if (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' == want : c == want) {
      ++i;
    } else if (want == 's' && key.substr(i, 2) == "\u017F") {
      i += 2;
    } else if (want == 'k' && key.substr(i, 3) == "\u212A") {
      i += 3;
    } else {
      return false;
    }
  }
  // Both strings must be used up, so a key longer than name fails.
  return i == key.size();
}

std::string decodeString(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  while (!raw.empty()) {
    if (raw[0] == '\\') {
      raw.remove_prefix(appendEscape(out, raw));
      continue;
    }
    // A byte that begins no valid sequence becomes one replacement character and is passed alone,
    // so decoding resumes at the next byte.
    const size_t length = utf8SequenceLength(raw);
    if (length == 0) {
      appendUtf8(out, kReplacementChar);
      raw.remove_prefix(1);
      continue;
    }
    out.append(raw.substr(0, length));
    raw.remove_prefix(length);
  }
  return out;
}

Kind Reader::peek() {
  skipSpace();
  // At the end of the text Null is reported, so callers only skip, which reads nothing. Any
  // unlisted byte, such as '-' or a digit, is taken for a number; this holds only for text that
  // passed checkValid.
  if (atEnd()) return Kind::Null;
  switch (text_[pos_]) {
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '"':
      return Kind::String;
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    default:
      return Kind::Number;
  }
}

std::string_view Reader::skip() {
  const Kind kind = peek();
  const size_t start = pos_;
  if (kind == Kind::String) {
    ++pos_;
    skipStringBody();
  } else if (kind == Kind::Object || kind == Kind::Array) {
    skipContainer();
  } else {
    // A number or literal ends at whitespace, a comma or a closing bracket. The returned span is
    // the value's text as written.
    while (!atEnd() && !isSpace(text_[pos_]) && text_[pos_] != ',' && text_[pos_] != ']' &&
           text_[pos_] != '}') {
      ++pos_;
    }
  }
  return text_.substr(start, pos_ - start);
}

std::string_view Reader::rawString() {
  const std::string_view quoted = skip();
  // Drops the quotes and keeps escapes undecoded; the span is shorter than two only when the text
  // ended.
  if (quoted.size() < 2) return {};
  return quoted.substr(1, quoted.size() - 2);
}

void Reader::enter() {
  skipSpace();
  // pos_ is expected at the opening bracket, as it is after peek.
  if (!atEnd()) ++pos_;
}

bool Reader::nextMember(std::string& key) {
  if (!nextItem('}')) return false;
  key = readString();
  skipSpace();
  // checkValid has already made sure a colon follows the key here.
  if (!atEnd()) ++pos_;  // the colon
  return true;
}

bool Reader::nextElement() {
  return nextItem(']');
}

// Passes over the comma before an item, or over `close` after the last.
bool Reader::nextItem(char close) {
  skipSpace();
  if (atEnd()) return false;
  if (text_[pos_] == close) {
    ++pos_;
    return false;
  }
  // The first item has no comma before it and later ones do. For "[1,2]" the calls return true,
  // true, then false after passing ']'.
  if (text_[pos_] == ',') ++pos_;
  return true;
}

void Reader::skipSpace() {
  while (!atEnd() && isSpace(text_[pos_]))
    ++pos_;
}

// Passes over the rest of a string whose opening quote is behind.
void Reader::skipStringBody() {
  while (!atEnd()) {
    const char c = text_[pos_++];
    if (c == '"') return;
    // The byte after a backslash is passed without a look, so an escaped quote does not end the
    // string.
    if (c == '\\' && !atEnd()) ++pos_;
  }
}

// Passes over a whole object or array by counting brackets, without
// recursion; strings are passed whole so that their brackets do not count.
void Reader::skipContainer() {
  // Starts at the opening bracket, so its first byte raises depth to 1, and the matching close
  // returns with pos_ just past it.
  size_t depth = 0;
  while (!atEnd()) {
    const char c = text_[pos_++];
    if (c == '"') {
      skipStringBody();
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return;
    }
  }
}

}  // namespace strova::json
