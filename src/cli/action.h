#pragma once

#include <optional>
#include <string_view>

#include "cli/flags.h"
#include "deploy/request.h"
#include "sys/error.h"

namespace strova {

/// The archive whose build UUID is printed when `buildinfo` is exactly
/// "uuid": the first positional argument, or "" when there is none.
/// Otherwise nothing, and a deployment runs.
[[nodiscard]] std::optional<std::string_view> buildinfoUUIDPath(const ParsedArgs& args);

/// The deployment the command line asks for: the first two positional
/// arguments and the options, unchecked.
[[nodiscard]] DeployRequest deployRequest(const ParsedArgs& args);

/// Prints the build UUID or deploys, as the options say, and returns that
/// mode's result unchanged.
[[nodiscard]] Status appAction(const ParsedArgs& args);

}  // namespace strova
