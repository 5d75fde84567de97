/*
 * Splits manifest text into lines for the parser and trims Unicode white space from their ends.
 * Both return views into the caller's text, so that text must outlive them.
 */
#include "manifest/lines.h"

#include <array>
#include <string>

namespace strova {

Result<std::optional<std::string_view>> LineReader::next() {
  if (rest_.empty()) return std::nullopt;
  // Counting before the length check makes the error name the line that is too long.
  ++line_;
  size_t end = rest_.find('\n');
  const bool lastLine = end == std::string_view::npos;
  if (lastLine) end = rest_.size();
  if (end > kMaxLineBytes)
    return fail("manifest line " + std::to_string(line_) + ": token too long");

  std::string_view text = rest_.substr(0, end);
  // Example: for "a\r\nb" the first call takes "a\r", drops the "\n" and returns "a". The second
  // finds no "\n", takes "b" and empties rest_, so the third returns nullopt.
  rest_.remove_prefix(lastLine ? end : end + 1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

namespace {

// The UTF-8 forms of the White_Space characters. Each has exactly one valid
// encoding, so comparing bytes is decoding: an invalid sequence never
// matches.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

size_t leadingSpace(std::string_view text) {
  for (std::string_view ws : kWhiteSpace)
    if (text.starts_with(ws)) return ws.size();
  return 0;
}

size_t trailingSpace(std::string_view text) {
  for (std::string_view ws : kWhiteSpace)
    if (text.ends_with(ws)) return ws.size();
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  // Each pass strips one matched character, so a run such as "\t \t" trims to an empty view.
  while (size_t n = leadingSpace(text))
    text.remove_prefix(n);
  while (size_t n = trailingSpace(text))
    text.remove_suffix(n);
  return text;
}

}  // namespace strova
