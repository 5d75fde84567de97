/*
 * Builds the keep manifest from text or from single lines, and answers which rule governs a path.
 * Parsing adds rules unsorted and sorts once at the end, while AddRule sorts after every rule.
 * This keeps the list in order, so governing can take the first rule whose prefix starts the path.
 * Matches, match and ExplainMatch all go through governing; HasSubmatch instead looks for longer
 * rules lying below a path.
 */
#include "manifest/manifest.h"

#include <algorithm>
#include <string>

#include "manifest/lines.h"
#include "sys/path.h"

namespace strova {

std::string rule::String() const {
  return negative ? "!" + prefix : prefix;
}

// Errors keep a pointer to this object, so is(kStrovaKeepNotFound) compares its address, not its
// text.
const Error::Tag kStrovaKeepNotFound{"strova-keep not found"};

Error errStrovaKeepNotFound() {
  return Error(kStrovaKeepNotFound, ".strova-keep not found");
}

Result<Manifest> Manifest::NewManifest(std::string_view data) {
  Manifest m;
  LineReader lines(data);
  for (;;) {
    auto line = lines.next();
    if (!line) return fail(line.error());
    if (!*line) break;
    std::string_view text = trimSpace(**line);
    if (text.empty()) continue;
    if (auto added = m.addRule(lines.line(), text); !added) return fail(added.error());
  }
  m.sortRules();
  return m;
}

Status Manifest::AddRule(std::string_view line) {
  if (auto added = addRule(0, line); !added) return added;
  sortRules();
  return {};
}

Status Manifest::addRule(int64_t i, std::string_view line) {
  if (line.starts_with('#')) return {};
  const bool negative = line.starts_with('!');
  if (negative) line.remove_prefix(1);
  // The text names the negative case, but an empty positive line (only
  // possible through AddRule) is refused the same way.
  if (line.empty()) return fail("empty negative path at line " + std::to_string(i));

  // cleanPath drops a trailing slash, so it is put back. Then "!a/./b/" gets the prefix "a/b/",
  // which does not also govern "a/bc".
  std::string prefix = cleanPath(line);
  if (line.ends_with('/')) prefix.push_back('/');
  rules_.push_back(rule{.index = i, .prefix = std::move(prefix), .negative = negative});
  return {};
}

void Manifest::sortRules() {
  std::sort(rules_.begin(), rules_.end(), [](const rule& a, const rule& b) {
    if (a.prefix.size() != b.prefix.size()) return a.prefix.size() > b.prefix.size();
    if (a.negative != b.negative) return a.negative;
    return a.index < b.index;
  });
}

const rule* Manifest::governing(std::string_view path) const {
  // The list is in precedence order, so the first prefix of the path wins.
  for (const rule& r : rules_)
    if (path.starts_with(r.prefix)) return &r;
  return nullptr;
}

std::pair<rule, bool> Manifest::match(std::string_view path) const {
  const rule* r = governing(path);
  if (r == nullptr) return {rule{}, false};
  return {*r, !r->negative};
}

bool Manifest::Matches(std::string_view path) const {
  const rule* r = governing(path);
  return r != nullptr && !r->negative;
}

bool Manifest::HasSubmatch(std::string_view path) const {
  return std::ranges::any_of(rules_, [path](const rule& r) {
    return r.prefix.size() > path.size() && r.prefix.starts_with(path);
  });
}

std::string Manifest::ExplainMatch(std::string_view path) const {
  auto [r, kept] = match(path);
  if (!kept) return "The rule did not match any line.";
  return "The rule matched '" + r.String() + "' line " + std::to_string(r.index) + ".";
}

}  // namespace strova
