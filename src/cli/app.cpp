/*
 * Runs the command line against the App from getApp. dispatch reads the global options, handles
 * help and version, and sends a first positional naming the help command to runHelpCommand, which
 * reads the rest again with that command's own flags. Anything else goes to the app's action.
 * Usage failures print help to standard output and return the failure as an error.
 */
#include "cli/app.h"

#include <string>
#include <utility>
#include <vector>

#include "cli/description.h"
#include "cli/help.h"
#include "sys/output.h"

namespace strova {
namespace {

// Returned as an ordinary result rather than an error, so the unknown-topic case does not turn
// into exit status 1.
constexpr int kUnknownTopicStatus = 3;

// A failed write to standard output changes nothing: the run goes on.
void say(std::string_view text) {
  (void)writeAll(1, text);
}

bool names(const Command& command, std::string_view word) {
  return word == command.name || word == command.alias;
}

// The built-in help command over the arguments after its own name. It
// reads its options wherever they stand, up to a "--".
Result<int> runHelpCommand(const App& app, std::span<const std::string_view> args) {
  const Command& command = app.helpCommand;
  // Options may follow the topic: "x -h" is reordered to "-h x" before parsing.
  const std::vector<std::string_view> ordered = optionsFirst(args);
  const ParsedArgs parsed = readArgs(command.flags, ordered);
  // Using both forms of one flag is reported before any other usage failure.
  if (auto message = parsed.bothFormsMessage()) {
    say(*message + "\n\n" + commandHelp(app, command));
    return fail(std::move(*message));
  }
  if (const auto& failure = parsed.failure()) {
    say("Incorrect Usage: " + *failure + "\n\n" + commandHelp(app, command));
    return fail(*failure);
  }
  if (parsed.isOn("help")) {
    say(commandHelp(app, command));
    return 0;
  }
  const auto topics = parsed.positionals();
  // An empty first topic shows the whole help screen, the same as giving no topic.
  if (topics.empty() || topics[0].empty()) {
    say(helpScreen(app));
    return 0;
  }
  if (names(command, topics[0])) {
    say(commandHelp(app, command));
    return 0;
  }
  std::string message = "No help topic for '";
  message.append(topics[0]).append("'\n");
  (void)writeAll(2, message);
  return kUnknownTopicStatus;
}

Result<int> dispatch(const App& app, std::span<const std::string_view> args) {
  // readArgs stops at the first positional, so options after a "help" word are left to
  // runHelpCommand's own parse.
  const ParsedArgs parsed = readArgs(app.flags, args);
  if (auto message = parsed.bothFormsMessage()) {
    say(*message + "\n" + helpScreen(app));
    return fail(std::move(*message));
  }
  if (const auto& failure = parsed.failure()) {
    say("Incorrect Usage. " + *failure + "\n\n" + helpScreen(app));
    return fail(*failure);
  }
  if (parsed.isOn("help")) {
    say(helpScreen(app));
    return 0;
  }
  // Help is tested before version, so "-h -v" shows only the help screen.
  if (parsed.isOn("version")) {
    say(versionLine(app));
    return 0;
  }
  const auto positionals = parsed.positionals();
  if (!positionals.empty() && names(app.helpCommand, positionals[0]))
    return runHelpCommand(app, positionals.subspan(1));
  if (Status done = app.action(parsed); !done) return fail(done.error());
  return 0;
}

}  // namespace

Result<int> runApp(std::span<const std::string_view> args) {
  return dispatch(getApp(), args);
}

}  // namespace strova
