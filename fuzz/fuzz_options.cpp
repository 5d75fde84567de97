// Arbitrary bytes as a command line: arguments split at NUL bytes, read
// against strova's options and, reordered, against the help command's.
// Nothing is run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/description.h"
#include "cli/flags.h"
#include "fuzz_target.h"

namespace {

using strova::fuzz::check;

// Exact match against one whole argument.
bool isArg(std::span<const std::string_view> args, std::string_view s) {
  return std::find(args.begin(), args.end(), s) != args.end();
}

// A value comes from the argument after a text option or from behind "=".
bool isValue(std::span<const std::string_view> args, std::string_view v) {
  return std::any_of(args.begin(), args.end(), [v](std::string_view a) {
    // For example, the value "x" is accepted when some argument is "x" or ends in "=x", as in
    // "--name=x". The argument need not belong to the option that holds the value.
    return a == v || (a.size() > v.size() && a.ends_with(v) && a[a.size() - v.size() - 1] == '=');
  });
}

bool namedIn(std::span<const strova::Flag> flags, std::string_view name) {
  return std::any_of(flags.begin(), flags.end(), [name](const strova::Flag& f) {
    // An empty name never counts as defined, so an undefined-flag report with nothing after the
    // dash still passes.
    return !name.empty() && (f.name == name || f.alias == name);
  });
}

void checkFailure(std::span<const strova::Flag> flags, std::span<const std::string_view> args,
                  const std::string& failure) {
  constexpr std::string_view kSyntax = "bad flag syntax: ";
  constexpr std::string_view kUndefined = "flag provided but not defined: -";
  constexpr std::string_view kNeedsArg = "flag needs an argument: -";
  // Each failure must take one of four texts, and the name it reports must agree with the flags: a
  // syntax error quotes an argument exactly, an undefined flag is neither a name nor an alias, and
  // a missing argument names a defined flag.
  if (failure.starts_with(kSyntax)) {
    check(isArg(args, std::string_view(failure).substr(kSyntax.size())), "syntax names no arg");
  } else if (failure.starts_with(kUndefined)) {
    check(!namedIn(flags, std::string_view(failure).substr(kUndefined.size())),
          "a defined option reported as undefined");
  } else if (failure.starts_with(kNeedsArg)) {
    check(namedIn(flags, std::string_view(failure).substr(kNeedsArg.size())),
          "an undefined option needs an argument");
  } else {
    check(failure.starts_with("invalid boolean value ") && failure.ends_with(": parse error"),
          "unknown failure text");
  }
}

void checkParsed(std::span<const strova::Flag> flags, std::span<const std::string_view> args) {
  const strova::ParsedArgs parsed = strova::readArgs(flags, args);
  if (const auto& failure = parsed.failure()) {
    // A failed parse must leave no positionals behind.
    check(parsed.positionals().empty(), "positionals after a failure");
    checkFailure(flags, args, *failure);
  } else {
    // Positional arguments are the tail of the command line, as typed.
    const auto pos = parsed.positionals();
    // For example, with the arguments {"-v", "a", "b"} and two positionals, these must be "a" and
    // "b", compared from the end of the list.
    check(pos.size() <= args.size() &&
              std::equal(pos.begin(), pos.end(), args.end() - static_cast<ptrdiff_t>(pos.size())),
          "positionals are not the tail of the arguments");
  }
  // A text value is its default or appears in the arguments, each list entry appears in them, and
  // a switch that is on must have its name or alias inside some argument.
  for (const strova::Flag& f : flags) {
    if (f.kind == strova::FlagKind::kText) {
      const std::string_view v = parsed.text(f.name);
      check(v == f.defaultValue || isValue(args, v), "a text value from nowhere");
    } else if (f.kind == strova::FlagKind::kList) {
      for (std::string_view v : parsed.list(f.name))
        check(isValue(args, v), "an entry from nowhere");
    } else if (parsed.isOn(f.name)) {
      check(std::any_of(args.begin(), args.end(),
                        [&f](std::string_view a) {
                          return a.find(f.name) != a.npos ||
                                 (!f.alias.empty() && a.find(f.alias) != a.npos);
                        }),
            "a switch on that was never named");
    }
  }
  if (auto message = parsed.bothFormsMessage()) {
    check(message->starts_with("Cannot use two forms of the same flag: "), "two-forms text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once per process and reused for every input.
  static const strova::App app = strova::getApp();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  // Splitting stops only past the end, so "a\0" gives "a" and an empty last argument.
  for (size_t start = 0; start <= input.size();) {
    const size_t end = std::min(input.find('\0', start), input.size());
    args.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  // Empty input would otherwise give one empty argument; it means an empty command line instead.
  if (size == 0) args.clear();
  checkParsed(app.flags, args);

  const std::vector<std::string_view> ordered = strova::optionsFirst(args);
  std::vector<std::string_view> a(args.begin(), args.end());
  std::vector<std::string_view> b(ordered.begin(), ordered.end());
  // Sorted copies compare equal only if the reordering is a permutation: no argument lost,
  // duplicated or added.
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  check(a == b, "reordering lost or invented an argument");
  // The reordered list is parsed against the help command's own options.
  checkParsed(app.helpCommand.flags, ordered);
  return 0;
}
