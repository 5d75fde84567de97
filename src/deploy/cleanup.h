#pragma once

#include <string_view>

#include "manifest/manifest.h"
#include "sys/error.h"
#include "sys/output.h"

namespace strova {

/// Walks the clean path `target` depth first in byte order and removes, or
/// moves below `move`, every entry the manifest does not keep, writing one
/// S, R, M or D line per decision to `out` before acting on it.
[[nodiscard]] Status cleanup(std::string_view target, const Manifest& manifest, bool quiet,
                             bool dryRun, std::string_view move, int out = 1);

}  // namespace strova
