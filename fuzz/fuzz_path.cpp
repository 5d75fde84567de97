// Arbitrary target and entry names, split at the first NUL byte: the
// lexical cleaning and the containment test that keep every extracted
// path inside the target.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.h"
#include "sys/path.h"

namespace {

using strova::fuzz::check;

std::vector<std::string_view> elements(std::string_view path) {
  std::vector<std::string_view> out;
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

void checkClean(std::string_view clean) {
  check(!clean.empty(), "empty clean path");
  check(strova::cleanPath(clean) == clean, "cleaning is not idempotent");
  check(clean.find("//") == std::string_view::npos, "a double slash survived");
  check(clean == "/" || !clean.ends_with('/'), "a trailing slash survived");
  bool climbing = !clean.starts_with('/');  // ".." may only lead a relative path
  for (std::string_view e : elements(clean)) {
    check(e != "." || clean == ".", "a dot element survived");
    check(e != ".." || climbing, "a .. element survived");
    climbing = climbing && e == "..";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string target = strova::cleanPath(input.substr(0, nul));
  const std::string_view name = nul == input.npos ? std::string_view() : input.substr(nul + 1);
  checkClean(target);
  const std::string destination = strova::joinPath(target, name);
  checkClean(destination);
  if (!strova::isLexicallyWithin(target, destination)) return 0;

  // Inside: the target's elements lead, and nothing after them climbs.
  const std::vector<std::string_view> t = elements(target == "." ? std::string_view() : target);
  const std::vector<std::string_view> d =
      elements(destination == "." ? std::string_view() : destination);
  check(target.starts_with('/') == destination.starts_with('/'), "left the root");
  check(d.size() >= t.size(), "inside but shorter than the target");
  for (size_t i = 0; i < d.size(); ++i) {
    check(i >= t.size() ? d[i] != ".." : d[i] == t[i], "inside but elsewhere");
  }
  return 0;
}
