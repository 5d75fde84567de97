#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace strova {

enum class FlagKind {
  kSwitch,  ///< off unless given; takes a value only as "name=value"
  kText,    ///< one value, the last one given, or the default
  kList,    ///< one entry per occurrence, in command-line order
};

/// One option of a command line.
struct Flag {
  std::string_view name;
  std::string_view alias;  ///< the second name; empty when there is none
  FlagKind kind = FlagKind::kSwitch;
  std::string_view usage;         ///< the description in the help screen
  std::string_view defaultValue;  ///< a text option's value unless given
  bool hidden = false;            ///< accepted but not listed in the help screen
};

/// What reading a command line produced: the values of the options read
/// before the first failure, the positional arguments and the failure. It
/// borrows the options and the arguments it was read from.
class ParsedArgs {
 public:
  explicit ParsedArgs(std::span<const Flag> flags);

  /// The last value given to text option `name` (either of its names), or
  /// its default.
  [[nodiscard]] std::string_view text(std::string_view name) const;
  /// The value of switch `name`.
  [[nodiscard]] bool isOn(std::string_view name) const;
  /// The entries of list option `name`, in command-line order.
  [[nodiscard]] std::span<const std::string_view> list(std::string_view name) const;

  /// The positional arguments, in order; empty after a failure.
  [[nodiscard]] std::span<const std::string_view> positionals() const { return positionals_; }
  /// The message of the failure that stopped reading, if reading failed.
  [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }
  /// "Cannot use two forms of the same flag: <alias> <name>" for the first
  /// option, in definition order, of which both names were read; otherwise
  /// nothing. Values do not matter, and a failure does not undo what was
  /// read before it.
  [[nodiscard]] std::optional<std::string> bothFormsMessage() const;

 private:
  friend ParsedArgs readArgs(std::span<const Flag>, std::span<const std::string_view>);

  struct State {
    std::string_view text;
    bool on = false;
    std::vector<std::string_view> entries;
    bool nameRead = false;
    bool aliasRead = false;
  };

  [[nodiscard]] size_t indexOf(std::string_view name) const;
  [[nodiscard]] std::optional<std::string> readOption(std::string_view arg,
                                                      std::span<const std::string_view> args,
                                                      size_t& next);

  std::span<const Flag> flags_;
  std::vector<State> states_;
  std::vector<std::string_view> positionals_;
  std::optional<std::string> failure_;
};

/// Reads `args` from left to right against `flags`. Options come first,
/// with one or two leading hyphens and their value after "=" or, for text
/// and list options, in the next argument. The first argument that is not
/// an option ("-" and anything not starting with "-" included) and all
/// after it are positional; "--" ends the options and is dropped. The
/// first failure stops reading: "bad flag syntax: <arg>", "flag provided
/// but not defined: -<name>", "flag needs an argument: -<name>" or
/// "invalid boolean value <quoted value> for -<name>: parse error".
[[nodiscard]] ParsedArgs readArgs(std::span<const Flag> flags,
                                  std::span<const std::string_view> args);

/// `args` with the run from the first argument that starts with "-" (but
/// is not "-") up to the first "--" moved in front of the arguments before
/// it, so that options written after positional arguments are read too. A
/// "--" before any such argument leaves the order alone.
[[nodiscard]] std::vector<std::string_view> optionsFirst(std::span<const std::string_view> args);

}  // namespace strova
