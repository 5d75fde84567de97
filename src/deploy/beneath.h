#pragma once

#include <expected>
#include <string_view>

#include "sys/fd.h"

namespace strova {

/// Opens the directory `relative` (a clean relative path without "..",
/// not ".") below the directory `root`, as an O_PATH descriptor for *at
/// calls. It never resolves outside `root`: a symbolic link that leads out
/// of it fails with EXDEV. Returns the descriptor or the errno.
[[nodiscard]] std::expected<UniqueFd, int> openBeneath(int root, const char* relative);

/// openBeneath for kernels without openat2: walks one element at a time
/// without following links, so that every symbolic link among the elements
/// fails with EXDEV, whether or not it would stay below `root`.
[[nodiscard]] std::expected<UniqueFd, int> openBeneathByWalk(int root, std::string_view relative);

}  // namespace strova
