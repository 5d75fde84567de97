/*
 * Describes strova's command line as one App value: the program's texts, its options in
 * help-screen order with their defaults, the built-in help command and appAction as the mode run
 * otherwise. The option and hidden helpers are constexpr, so kHelpFlag can be a compile-time
 * constant shared by the global flags and the help command.
 */
#include "cli/description.h"

#include <string>

#include "cli/action.h"
#include "version.h"

namespace strova {
namespace {

// Fields not set here keep Flag's own initial values; an omitted default is empty.
constexpr Flag option(FlagKind kind, std::string_view name, std::string_view alias,
                      std::string_view usage, std::string_view defaultValue = {}) {
  Flag flag;
  flag.name = name;
  flag.alias = alias;
  flag.kind = kind;
  flag.usage = usage;
  flag.defaultValue = defaultValue;
  return flag;
}

constexpr Flag hidden(Flag flag) {
  flag.hidden = true;
  return flag;
}

// This constant has static storage: helpCommand.flags is a span onto it and must stay valid after
// getApp returns, while App.flags holds its own copy.
constexpr Flag kHelpFlag = option(FlagKind::kSwitch, "help", "h", "show help");

}  // namespace

App getApp() {
  using enum FlagKind;
  // "root" and "www-data" become the starting text of user and group, because ParsedArgs copies
  // each defaultValue before reading. The version reads "<Version> (<GitCommit>)".
  return App{
      .name = "strova",
      .usage = "unpack an archive as part of a deployment",
      .usageText = "strova [options] [archive path] [target directory]",
      .version = std::string(Version) + " (" + GitCommit + ")",
      .flags =
          {
              option(kSwitch, "dry-run", {}, "only print what would be done, but do nothing"),
              option(kText, "buildinfo", {}, "dump information from the buildinfo file"),
              option(kSwitch, "quiet", {}, "do not print anything unless necessary"),
              option(kText, "user", {}, "user name of the file owner", "root"),
              option(kText, "group", {}, "group name of the file owner", "www-data"),
              option(kText, "move", {}, "move files instead of deleting them"),
              hidden(option(kList, "ignore", {}, "ignores path when unpacking")),
              kHelpFlag,
              option(kSwitch, "version", "v", "print the version"),
          },
      .helpCommand = {.name = "help",
                      .alias = "h",
                      .usage = "Shows a list of commands or help for one command",
                      .argsUsage = "[command]",
                      .flags = std::span(&kHelpFlag, 1)},
      .action = appAction,
  };
}

}  // namespace strova
