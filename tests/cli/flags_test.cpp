/*
 * Tests the command-line reader. readArgs takes the flag set from getApp() and an argument list
 * and returns a ParsedArgs. That ParsedArgs either carries the first failure message or yields a
 * DeployRequest through deployRequest, a path through buildinfoUUIDPath, and, through
 * bothFormsMessage, a message when a built-in switch was given in both its short and long form.
 * Expected requests are bareRequest with one edit applied, and they are compared through describe,
 * which flattens every field into one string. optionsFirst is tested on its own for how it
 * reorders an argument list.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/action.h"
#include "cli/description.h"

namespace strova {
namespace {

// Flattening the whole request lets one EXPECT_EQ compare every field and print all of them on a
// mismatch. Each ignore entry is closed by ";", so {"x", "y"} gives "x;y;" and stays distinct from
// {"xy"}.
std::string describe(const DeployRequest& r) {
  std::string s = "archive=" + r.archive + " target=" + r.target + " user=" + r.username +
                  " group=" + r.groupname + " quiet=" + (r.quiet ? "on" : "off") +
                  " dry-run=" + (r.dryRun ? "on" : "off") + " move=" + r.move + " ignore=[";
  for (const std::string& entry : r.ignore)
    s += entry + ";";
  return s + "]";
}

// Quotes each argument so that empty strings, spaces and newlines stay visible in failure traces.
std::string joined(const std::vector<std::string_view>& args) {
  std::string s;
  for (std::string_view a : args)
    s.append(" '").append(a).append("'");
  return s;
}

// The request of a bare command line; each case states what differs.
DeployRequest bareRequest() {
  // User "root" and group "www-data" are what a bare command line gets; every other field keeps
  // its default.
  DeployRequest r;
  r.username = "root";
  r.groupname = "www-data";
  return r;
}

TEST(ReadArgs, RequestOrFailure) {
  using Edit = std::function<void(DeployRequest&)>;
  struct Case {
    std::vector<std::string_view> args;
    std::string failure;  ///< empty: reading succeeds and `edit` gives the request
    Edit edit = [](DeployRequest&) {};
  };
  // Uses the comma operator to set archive "a" and target "b", the two positionals most cases end
  // with.
  const auto ab = [](DeployRequest& r) { r.archive = "a", r.target = "b"; };
  // Positionals fill archive, then target. Reading stops at the first positional, so a later
  // "--bogus" or "-h" is neither a flag nor an error. A switch takes one or two dashes and an
  // optional "=value" of 1/0, t/f or true/false in lower, upper or title case; the last one given
  // wins.
  const Case cases[] = {
      {{}, ""},
      {{"a.tgz"}, "", [](auto& r) { r.archive = "a.tgz"; }},
      {{"app.tar.gz", "/srv/app", "--dry-run"},
       "",
       [](auto& r) { r.archive = "app.tar.gz", r.target = "/srv/app"; }},
      {{"app.tar.gz", "--dry-run"},
       "",
       [](auto& r) { r.archive = "app.tar.gz", r.target = "--dry-run"; }},
      {{"a", "--bogus", "-h"}, "", [](auto& r) { r.archive = "a", r.target = "--bogus"; }},
      // A switch never takes the next argument as its value.
      {{"--dry-run", "false", "a", "b"},
       "",
       [](auto& r) { r.dryRun = true, r.archive = "false", r.target = "a"; }},
      {{"-dry-run", "-quiet", "a", "b"}, "", [&](auto& r) { ab(r), r.dryRun = r.quiet = true; }},
      {{"--dry-run=0", "a", "b"}, "", ab},
      {{"-dry-run=False", "a", "b"}, "", ab},
      {{"--dry-run=T", "--quiet=1", "a", "b"},
       "",
       [&](auto& r) { ab(r), r.dryRun = r.quiet = true; }},
      {{"--dry-run=true", "--dry-run=f", "a", "b"}, "", ab},
      {{"--dry-run=yes", "a", "b"}, R"(invalid boolean value "yes" for -dry-run: parse error)"},
      {{"--quiet=", "a"}, R"(invalid boolean value "" for -quiet: parse error)"},
      {{"-quiet=TRUE=1"}, R"(invalid boolean value "TRUE=1" for -quiet: parse error)"},
      {{"--dry-run=a\"b\\\n"}, R"(invalid boolean value "a\"b\\\n" for -dry-run: parse error)"},
      // Text options take the next argument whatever it looks like.
      {{"--move", "--quiet", "a", "b"}, "", [&](auto& r) { ab(r), r.move = "--quiet"; }},
      {{"--group", "-", "a", "b"}, "", [&](auto& r) { ab(r), r.groupname = "-"; }},
      {{"--user", "", "a", "b"}, "", [&](auto& r) { ab(r), r.username = ""; }},
      {{"--user=", "a", "b"}, "", [&](auto& r) { ab(r), r.username = ""; }},
      {{"-user=x=y=", "a", "b"}, "", [&](auto& r) { ab(r), r.username = "x=y="; }},
      {{"--user", "alice", "--user", "bob", "a", "b"},
       "",
       [&](auto& r) { ab(r), r.username = "bob"; }},
      {{"--user"}, "flag needs an argument: -user"},
      {{"--quiet", "-ignore"}, "flag needs an argument: -ignore"},
      {{"--ignore", "x,y", "-ignore= z ", "a", "b"},
       "",
       [&](auto& r) {
         // Each -ignore value is kept whole, commas and surrounding spaces included, in the order
         // given.
         ab(r), r.ignore = {"x,y", " z "};
       }},
      {{"--buildinfo", "foo", "--move=/var/backup", "a", "b"},
       "",
       [&](auto& r) { ab(r), r.move = "/var/backup"; }},
      // "--" ends the options; "-" is positional.
      {{"--", "-odd.tar.gz", "/srv/app"},
       "",
       [](auto& r) { r.archive = "-odd.tar.gz", r.target = "/srv/app"; }},
      {{"--quiet", "--", "--", "x"},
       "",
       [](auto& r) { r.quiet = true, r.archive = "--", r.target = "x"; }},
      {{"-", "/srv/app"}, "", [](auto& r) { r.archive = "-", r.target = "/srv/app"; }},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x", "a"}, "bad flag syntax: -=x"},
      {{"--=", "a"}, "bad flag syntax: --="},
      {{"--frobnicate=3"}, "flag provided but not defined: -frobnicate"},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--%d%s"}, "flag provided but not defined: -%d%s"},
      // The first failure stops reading.
      {{"--help", "--bogus"}, "flag provided but not defined: -bogus"},
      {{"--bogus", "--user"}, "flag provided but not defined: -bogus"},
      {{"--user", "u", "--dry-run=no", "---"},
       R"(invalid boolean value "no" for -dry-run: parse error)"},
  };
  const App app = getApp();
  for (const Case& c : cases) {
    const ParsedArgs parsed = readArgs(app.flags, c.args);
    SCOPED_TRACE(joined(c.args));
    // An expected failure ends the case once the message matches; the request is not examined.
    if (!c.failure.empty()) {
      ASSERT_TRUE(parsed.failure().has_value());
      EXPECT_EQ(*parsed.failure(), c.failure);
      continue;
    }
    ASSERT_FALSE(parsed.failure().has_value()) << *parsed.failure();
    DeployRequest want = bareRequest();
    c.edit(want);
    EXPECT_EQ(describe(deployRequest(parsed)), describe(want));
    // None of these cases gives --buildinfo the exact value "uuid", the one with "foo" included,
    // so no path may come back.
    EXPECT_FALSE(buildinfoUUIDPath(parsed).has_value());
  }
}

TEST(ReadArgs, BuildinfoUuidChoosesThePrintout) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<std::string_view> path;
  };
  // Only the exact value "uuid" counts, and the last --buildinfo wins. The path is the first
  // positional, or "" when there is none. A --buildinfo after a positional is never read, so the
  // result is nullopt.
  const Case cases[] = {
      {{"--buildinfo", "uuid"}, ""},
      {{"--buildinfo=uuid", "--user", "x", "app.tgz", "ignored"}, "app.tgz"},
      {{"-buildinfo", "x", "-buildinfo", "uuid", "--", "-a.tgz"}, "-a.tgz"},
      {{"--buildinfo", "UUID", "a", "b"}, std::nullopt},
      {{"--buildinfo", "uuid ", "a", "b"}, std::nullopt},
      {{"--buildinfo", "foo", "a", "b"}, std::nullopt},
      {{"a", "--buildinfo", "uuid"}, std::nullopt},
  };
  const App app = getApp();
  for (const Case& c : cases) {
    const ParsedArgs parsed = readArgs(app.flags, c.args);
    ASSERT_FALSE(parsed.failure().has_value());
    EXPECT_EQ(buildinfoUUIDPath(parsed), c.path) << joined(c.args);
  }
}

TEST(ReadArgs, BothFormsOfABuiltInSwitch) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<std::string> message;
  };
  const std::string prefix = "Cannot use two forms of the same flag: ";
  // The message names the short form before the long one, whatever their order, and prefers "h
  // help" when both pairs appear. A pair counts only if both forms were read before reading
  // stopped at a failure or the first positional. Repeating the same form never counts.
  const Case cases[] = {
      {{"-h", "--help"}, prefix + "h help"},
      {{"--help", "-h", "a", "b"}, prefix + "h help"},
      {{"-h=false", "-help=0"}, prefix + "h help"},
      {{"-v", "--version"}, prefix + "v version"},
      {{"--version=f", "-v", "--help", "-h"}, prefix + "h help"},
      // Also when reading fails afterwards, but not for what it never read.
      {{"-h", "--help", "--bogus"}, prefix + "h help"},
      {{"-h", "--bogus", "--help"}, std::nullopt},
      {{"-v", "--version=maybe"}, std::nullopt},
      {{"-h", "-h", "--version", "--version"}, std::nullopt},
      {{"-h", "a", "--help"}, std::nullopt},
  };
  const App app = getApp();
  for (const Case& c : cases)
    EXPECT_EQ(readArgs(app.flags, c.args).bothFormsMessage(), c.message) << joined(c.args);
}

TEST(OptionsFirst, MovesTheRunOfOptionsBeforeTheArgumentsBeforeIt) {
  struct Case {
    std::vector<std::string_view> args;
    std::vector<std::string_view> want;
  };
  // The leading arguments that are not options ("-" is one of them) move to just after the part
  // that starts at the first option and runs up to "--" or the end. "--" and what follows it stay
  // last, and nothing moves when "--" comes before any option.
  const Case cases[] = {
      {{}, {}},
      {{"a", "b"}, {"a", "b"}},
      {{"a", "-h"}, {"-h", "a"}},
      {{"a", "-", "b", "--help", "c", "-x"}, {"--help", "c", "-x", "a", "-", "b"}},
      {{"a", "-h", "b", "--", "c", "-x"}, {"-h", "b", "a", "--", "c", "-x"}},
      {{"a", "--", "-h"}, {"a", "--", "-h"}},
      {{"-h", "a"}, {"-h", "a"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(optionsFirst(c.args), c.want) << joined(c.args);
}

}  // namespace
}  // namespace strova
