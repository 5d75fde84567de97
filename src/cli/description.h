#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"
#include "sys/error.h"

namespace strova {

/// A built-in command, and the options it reads after its own name.
struct Command {
  std::string_view name;
  std::string_view alias;
  std::string_view usage;
  std::string_view argsUsage;
  std::span<const Flag> flags;
};

/// The command line of the program: what the help screen and the version
/// line show, the options read, and the action run when nothing built in
/// takes over.
struct App {
  std::string_view name;
  std::string_view usage;      ///< the one-line usage
  std::string_view usageText;  ///< the synopsis
  std::string version;
  std::vector<Flag> flags;  ///< in help-screen order; `help` and `version` last
  Command helpCommand;
  Status (*action)(const ParsedArgs&) = nullptr;
};

/// The description of strova's command line.
[[nodiscard]] App getApp();

}  // namespace strova
