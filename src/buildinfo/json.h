#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace strova::json {

/// The kinds of JSON value.
enum class Kind { Null, Bool, Number, String, Object, Array };

/// The kind's name in type errors: "null", "bool", "number", "string",
/// "object", "array".
[[nodiscard]] std::string_view kindName(Kind kind);

/// How deeply objects and arrays may nest.
inline constexpr size_t kMaxDepth = 10000;

/// Checks that `text` is one JSON text (RFC 8259) with nothing but JSON
/// whitespace around it, nested at most kMaxDepth deep. Fails with
/// "unexpected end of JSON input" when it ends early, otherwise with
/// "invalid character 'c' <what was expected>" naming the first bad byte.
/// Uses no recursion.
[[nodiscard]] Status checkValid(std::string_view text);

/// Decodes what stands between the quotes of a well-formed JSON string:
/// escapes become their bytes, \u escapes their UTF-8; bytes that are not
/// valid UTF-8 and lone surrogate escapes become U+FFFD.
[[nodiscard]] std::string decodeString(std::string_view raw);

/// True when the decoded object key `key` equals `name`, a text of
/// lower-case ASCII letters and punctuation, under Unicode simple case
/// folding: ASCII letters in either case, U+017F (long s) for "s" and
/// U+212A (Kelvin sign) for "k".
[[nodiscard]] bool equalFold(std::string_view key, std::string_view name);

/// Steps through a text that checkValid accepted. Every call expects the
/// text to be well-formed there; on any other text the results are
/// meaningless (but memory stays safe).
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  /// The kind of the next value.
  [[nodiscard]] Kind peek();

  /// Passes over the next value and returns its text as written.
  std::string_view skip();

  /// Passes over the next value, a string, and returns what stands between
  /// its quotes, undecoded.
  [[nodiscard]] std::string_view rawString();

  /// Passes over the next value, a string, and returns it decoded.
  [[nodiscard]] std::string readString() { return decodeString(rawString()); }

  /// Passes over the opening brace or bracket of the next value.
  void enter();

  /// Moves to the next member of the object entered: puts its decoded key
  /// in `key` and passes over the colon. False (and the closing brace
  /// passed) when there are no more.
  [[nodiscard]] bool nextMember(std::string& key);

  /// Moves to the next element of the array entered. False (and the
  /// closing bracket passed) when there are no more.
  [[nodiscard]] bool nextElement();

 private:
  [[nodiscard]] bool nextItem(char close);
  void skipSpace();
  void skipStringBody();
  void skipContainer();
  [[nodiscard]] bool atEnd() const { return pos_ >= text_.size(); }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace strova::json
