#include "sys/path.h"

namespace strova {
namespace {

// Appends the elements of `path` to the path being cleaned in `out`.
// `floor` is the length of `out` that a ".." may not remove: the root, or
// the leading ".." elements of a relative path.
void appendCleaned(std::string_view path, bool rooted, std::string& out, size_t& floor) {
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view elem = path.substr(i, end - i);
    i = end;

    if (elem == ".") continue;
    if (elem == "..") {
      if (out.size() > floor) {
        size_t cut = out.rfind('/');
        if (cut == std::string::npos || cut < floor) cut = floor;
        out.resize(cut);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        floor = out.size();
      }
      continue;
    }
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(elem);
  }
}

void startCleaned(bool rooted, std::string& out, size_t& floor) {
  out.clear();
  if (rooted) out.push_back('/');
  floor = out.size();
}

void finishCleaned(std::string& out) {
  if (out.empty()) out.push_back('.');
}

}  // namespace

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out;
  out.reserve(path.size());
  size_t floor = 0;
  startCleaned(rooted, out, floor);
  appendCleaned(path, rooted, out, floor);
  finishCleaned(out);
  return out;
}

void joinPathInto(std::string_view first, std::string_view second, std::string& out) {
  // The whole is first + "/" + second, which is rooted unless first is
  // relative; cleaning the two parts in turn cleans the whole.
  const bool rooted = first.empty() || first.front() == '/';
  size_t floor = 0;
  startCleaned(rooted, out, floor);
  appendCleaned(first, rooted, out, floor);
  appendCleaned(second, rooted, out, floor);
  finishCleaned(out);
}

std::string joinPath(std::string_view first, std::string_view second) {
  std::string out;
  out.reserve(first.size() + 1 + second.size());
  joinPathInto(first, second, out);
  return out;
}

std::string parentPath(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return cleanPath(path.substr(0, slash + 1));
}

bool isLexicallyWithin(std::string_view base, std::string_view path) {
  if (base == "/" || base == ".") base = {};
  if (!base.empty()) {
    if (!path.starts_with(base)) return false;
    path.remove_prefix(base.size());
    if (path.empty()) return true;
    if (path.front() != '/') return false;
    path.remove_prefix(1);
  } else if (path.starts_with('/')) {
    path.remove_prefix(1);
  } else if (path == ".") {
    return true;
  }
  std::string_view next = path.substr(0, path.find('/'));
  return next != "..";
}

}  // namespace strova
