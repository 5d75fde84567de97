#pragma once

#include <span>
#include <string_view>

#include "sys/error.h"

namespace strova {

/// Reads the command line (without the program's own path), dispatches and
/// runs the chosen mode. Returns the exit status of a run that ended without
/// an error (0, or 3 for the help command's unknown topic), or the error
/// whose message the caller prints to standard error before exiting with 1.
[[nodiscard]] Result<int> runApp(std::span<const std::string_view> args);

}  // namespace strova
