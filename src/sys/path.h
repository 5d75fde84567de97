#pragma once

#include <string>
#include <string_view>

namespace strova {

/// Cleans a slash-separated path lexically: runs of "/" become one, "."
/// elements go, ".." removes the element before it (at the root it is
/// dropped, in a relative path with nothing before it it stays), a trailing
/// "/" goes unless the result is "/", and an empty result becomes ".".
[[nodiscard]] std::string cleanPath(std::string_view path);

/// `first`, "/" and `second`, cleaned as a whole.
[[nodiscard]] std::string joinPath(std::string_view first, std::string_view second);

/// joinPath written into `out`, reusing its storage, for loops that join
/// many paths. `out` must not share storage with `first` or `second`.
void joinPathInto(std::string_view first, std::string_view second, std::string& out);

/// All but the last element of `path`, cleaned ("a" gives ".", "/a" gives "/").
[[nodiscard]] std::string parentPath(std::string_view path);

/// True when the clean path `path` is the clean path `base` itself or lies
/// below it, judged on the elements alone: `base`'s elements must lead
/// `path`'s and the element after them must not be "..". The bases "/" and
/// "." have no elements.
[[nodiscard]] bool isLexicallyWithin(std::string_view base, std::string_view path);

}  // namespace strova
