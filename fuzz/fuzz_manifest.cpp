// Arbitrary bytes as a keep manifest: the text up to the first NUL byte,
// then NUL-separated pieces, every other one added as a rule, all of them
// asked about. Every answer is checked against a plain scan of the rules.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.h"
#include "manifest/manifest.h"
#include "sys/path.h"

namespace {

using strova::rule;
using strova::fuzz::check;

std::vector<std::string_view> splitAtNul(std::string_view input) {
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    const size_t end = input.find('\0', start);
    pieces.push_back(input.substr(start, end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

bool precedes(const rule& a, const rule& b) {
  if (a.prefix.size() != b.prefix.size()) return a.prefix.size() > b.prefix.size();
  if (a.negative != b.negative) return a.negative;
  return a.index < b.index;
}

void checkRules(const std::vector<rule>& rules) {
  for (size_t i = 0; i < rules.size(); ++i) {
    const std::string& p = rules[i].prefix;
    check(!p.empty(), "empty prefix");
    const std::string_view base =
        p.size() > 1 && p.ends_with('/') ? std::string_view(p).substr(0, p.size() - 1) : p;
    check(strova::cleanPath(base) == base, "prefix not clean");
    if (i > 0) check(!precedes(rules[i], rules[i - 1]), "rules out of precedence order");
  }
}

// The governing rule by the definition: the longest prefix that begins the
// path, a negative one first, then the smallest line number.
const rule* governing(const std::vector<rule>& rules, std::string_view path) {
  const rule* best = nullptr;
  for (const rule& r : rules) {
    if (!path.starts_with(r.prefix)) continue;
    if (best == nullptr || precedes(r, *best)) best = &r;
  }
  return best;
}

void ask(const strova::Manifest& m, std::string_view path) {
  const rule* g = governing(m.rules(), path);
  const bool kept = g != nullptr && !g->negative;
  check(m.Matches(path) == kept, "Matches differs from the governing rule");
  bool below = false;
  for (const rule& r : m.rules()) {
    below = below || (r.prefix.size() > path.size() && r.prefix.starts_with(path));
  }
  check(m.HasSubmatch(path) == below, "HasSubmatch differs from a scan");
  const std::string expected =
      kept ? "The rule matched '" + g->String() + "' line " + std::to_string(g->index) + "."
           : "The rule did not match any line.";
  check(m.ExplainMatch(path) == expected, "ExplainMatch names another rule");
}

void addRule(strova::Manifest& m, std::string_view line) {
  const std::vector<rule> before = m.rules();
  strova::Status added = m.AddRule(line);
  if (!added) {
    check(added.error().message() == "empty negative path at line 0", "AddRule error text");
    check(m.rules().size() == before.size(), "a refused rule changed the manifest");
    return;
  }
  const size_t grown = line.starts_with('#') ? 0 : 1;
  check(m.rules().size() == before.size() + grown, "AddRule added the wrong number of rules");
  checkRules(m.rules());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> pieces =
      splitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  strova::Result<strova::Manifest> m = strova::Manifest::NewManifest(pieces[0]);
  if (!m) {
    const std::string& message = m.error().message();
    check(
        message.starts_with("empty negative path at line ") || message.ends_with("token too long"),
        "NewManifest error text");
    return 0;
  }
  checkRules(m->rules());
  for (const rule& r : m->rules())
    check(r.index >= 1, "a manifest rule without a line number");
  // Each AddRule sorts every rule again; a few pieces are enough.
  for (size_t i = 1; i < std::min<size_t>(pieces.size(), 17); ++i) {
    if (i % 2 == 1) addRule(*m, pieces[i]);
    ask(*m, pieces[i]);
  }
  // The edges of the first prefixes: itself, one byte short, one byte
  // more. (All of them would make long manifests quadratic to check.)
  const std::vector<rule> rules(m->rules().begin(),
                                m->rules().begin() + std::min<ptrdiff_t>(m->rules().size(), 32));
  for (const rule& r : rules) {
    ask(*m, r.prefix);
    ask(*m, std::string_view(r.prefix).substr(0, r.prefix.size() - 1));
    ask(*m, r.prefix + "x");
  }
  return 0;
}
