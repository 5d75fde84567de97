#pragma once

#include <string>

#include "cli/description.h"

namespace strova {

/// The help screen: NAME, USAGE, VERSION, COMMANDS and GLOBAL OPTIONS, the
/// listed options one per line with their descriptions aligned.
[[nodiscard]] std::string helpScreen(const App& app);

/// "<name> version <version>\n".
[[nodiscard]] std::string versionLine(const App& app);

/// The description of one command: its NAME and USAGE sections under the
/// display name "<app name> <command name>".
[[nodiscard]] std::string commandHelp(const App& app, const Command& command);

}  // namespace strova
