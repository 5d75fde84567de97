/*
 * Parses command-line options against a table of Flag descriptions. A ParsedArgs keeps one State
 * per flag, seeded from the defaults; readArgs fills those states from the leading options, stops
 * at the first non-option or "--", and keeps the rest as positionals. The first failure is stored
 * rather than returned, so callers check bothFormsMessage and failure before reading values.
 * optionsFirst reorders arguments so options written after positionals are still read.
 */
#include "cli/flags.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "sys/quote.h"

namespace strova {
namespace {

// Sentinel from indexOf for a name that matches no flag.
constexpr size_t kNoFlag = static_cast<size_t>(-1);

// Only these twelve spellings are accepted; "yes" or "on" yields nullopt and makes readOption
// fail.
std::optional<bool> parseBool(std::string_view value) {
  for (std::string_view on : {"1", "t", "T", "TRUE", "true", "True"})
    if (value == on) return true;
  for (std::string_view off : {"0", "f", "F", "FALSE", "false", "False"})
    if (value == off) return false;
  return std::nullopt;
}

std::string cat(std::string_view a, std::string_view b) {
  std::string s(a);
  s += b;
  return s;
}

}  // namespace

ParsedArgs::ParsedArgs(std::span<const Flag> flags) : flags_(flags), states_(flags.size()) {
  for (size_t i = 0; i < flags.size(); ++i)
    states_[i].text = flags[i].defaultValue;
}

// Searches in declaration order and the first match wins; an empty alias is skipped, so it can
// never match.
size_t ParsedArgs::indexOf(std::string_view name) const {
  for (size_t i = 0; i < flags_.size(); ++i)
    if (flags_[i].name == name || (!flags_[i].alias.empty() && flags_[i].alias == name)) return i;
  return kNoFlag;
}

// The caller must name a defined text flag; only the assert checks this.
std::string_view ParsedArgs::text(std::string_view name) const {
  const size_t i = indexOf(name);
  assert(i != kNoFlag && flags_[i].kind == FlagKind::kText);
  return states_[i].text;
}

bool ParsedArgs::isOn(std::string_view name) const {
  const size_t i = indexOf(name);
  assert(i != kNoFlag && flags_[i].kind == FlagKind::kSwitch);
  return states_[i].on;
}

std::span<const std::string_view> ParsedArgs::list(std::string_view name) const {
  const size_t i = indexOf(name);
  assert(i != kNoFlag && flags_[i].kind == FlagKind::kList);
  return states_[i].entries;
}

// Reports the first flag in declaration order read under both names, for example "-h --help" gives
// "Cannot use two forms of the same flag: h help".
std::optional<std::string> ParsedArgs::bothFormsMessage() const {
  for (size_t i = 0; i < flags_.size(); ++i) {
    if (states_[i].nameRead && states_[i].aliasRead) {
      return std::string("Cannot use two forms of the same flag: ")
          .append(flags_[i].alias)
          .append(" ")
          .append(flags_[i].name);
    }
  }
  return std::nullopt;
}

// Reads the option `arg`; a text or list option without "=" takes
// args[next] as its value and advances `next`. Returns the failure.
std::optional<std::string> ParsedArgs::readOption(std::string_view arg,
                                                  std::span<const std::string_view> args,
                                                  size_t& next) {
  // readArgs guarantees at least two bytes and a leading '-', so arg[1] exists. "--user" and
  // "-user" both give "user", while "---x" and "--=v" fail below.
  std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
  if (name.empty() || name[0] == '-' || name[0] == '=') return cat("bad flag syntax: ", arg);

  std::optional<std::string_view> value;
  if (size_t eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  const size_t i = indexOf(name);
  if (i == kNoFlag) return cat("flag provided but not defined: -", name);

  const Flag& flag = flags_[i];
  State& state = states_[i];
  if (flag.kind == FlagKind::kSwitch) {
    // A switch never takes the next argument: "--quiet" turns it on, "--quiet=false" off, and
    // "--quiet=no" fails.
    const std::optional<bool> on = value ? parseBool(*value) : true;
    if (!on) {
      return "invalid boolean value " + quoted(*value) + " for -" + std::string(name) +
             ": parse error";
    }
    state.on = *on;
  } else {
    // "--user deploy" consumes "deploy" by advancing `next`. "--user=" sets an empty text without
    // consuming anything. A later text option overwrites an earlier one, and each list occurrence
    // is appended.
    if (!value) {
      if (next == args.size()) return cat("flag needs an argument: -", name);
      value = args[next++];
    }
    if (flag.kind == FlagKind::kText) {
      state.text = *value;
    } else {
      state.entries.push_back(*value);
    }
  }
  (name == flag.name ? state.nameRead : state.aliasRead) = true;
  // Which form was used is recorded only after the value was accepted.
  return std::nullopt;
}

ParsedArgs readArgs(std::span<const Flag> flags, std::span<const std::string_view> args) {
  ParsedArgs parsed(flags);
  size_t next = 0;
  while (next < args.size()) {
    const std::string_view arg = args[next];
    // "-" and "" are not options; they and everything after them become positionals.
    if (arg.size() < 2 || arg[0] != '-') break;
    ++next;
    if (arg == "--") break;
    if (auto failure = parsed.readOption(arg, args, next)) {
      // On failure the remaining arguments are not read and the positionals stay empty.
      parsed.failure_ = std::move(failure);
      return parsed;
    }
  }
  parsed.positionals_.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return parsed;
}

std::vector<std::string_view> optionsFirst(std::span<const std::string_view> args) {
  const auto isOption = [](std::string_view a) { return a.size() > 1 && a[0] == '-'; };
  // Everything from the first option up to "--" moves to the front, then what stood before it,
  // then "--" and the rest. For example ["a", "-h", "b"] becomes ["-h", "b", "a"], so readArgs
  // reads "-h" and keeps "b" and "a" as positionals.
  const auto terminator = std::ranges::find(args, "--");
  const auto first = std::find_if(args.begin(), terminator, isOption);
  std::vector<std::string_view> ordered(first, terminator);
  ordered.insert(ordered.end(), args.begin(), first);
  ordered.insert(ordered.end(), terminator, args.end());
  return ordered;
}

}  // namespace strova
