#pragma once

#include <string_view>

#include "sys/error.h"
#include "sys/output.h"

namespace strova {

/// Writes the uuid of the archive's ".buildinfo" to `w` in one write, with
/// no line end. An archive without the member fails with "EOF".
[[nodiscard]] Status buildinfoUUID(std::string_view path, Writer& w);

}  // namespace strova
