// The command line of the built binary: every byte of the help screen, the
// version line, the usage errors and the help command, and the exit status.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "fixtures.h"
#include "version.h"

namespace strova {
namespace {

using testing::RunResult;
using testing::runStrova;
using testing::TempDir;

// The version the binary reports: a fixed release number followed by the commit hash from
// version.h in parentheses.
const std::string kVersion = std::string("1.2.0 (") + GitCommit + ")";

// Every byte of the top-level help. The version line inside it is built from kVersion, so the help
// and version checks stay in step.
const std::string kHelpScreen =
    "NAME:\n"
    "   strova - unpack an archive as part of a deployment\n"
    "\n"
    "USAGE:\n"
    "   strova [options] [archive path] [target directory]\n"
    "\n"
    "VERSION:\n"
    "   " +
    kVersion +
    "\n"
    "\n"
    "COMMANDS:\n"
    "     help, h  Shows a list of commands or help for one command\n"
    "\n"
    "GLOBAL OPTIONS:\n"
    "   --dry-run          only print what would be done, but do nothing\n"
    "   --buildinfo value  dump information from the buildinfo file\n"
    "   --quiet            do not print anything unless necessary\n"
    "   --user value       user name of the file owner (default: \"root\")\n"
    "   --group value      group name of the file owner (default: \"www-data\")\n"
    "   --move value       move files instead of deleting them\n"
    "   --help, -h         show help\n"
    "   --version, -v      print the version\n";

// Help for the help command itself, printed when the topic given to help is help, h or -h.
const std::string kHelpCommandHelp =
    "NAME:\n"
    "   strova help - Shows a list of commands or help for one command\n"
    "\n"
    "USAGE:\n"
    "   strova help [command]\n";

// Quotes each argument in single quotes after the program name for failure messages, so an empty
// argument shows as ''.
std::string joined(const std::vector<std::string>& args) {
  std::string s = "strova";
  for (const std::string& a : args)
    s += " '" + a + "'";
  return s;
}

// Runs strova in a fresh empty directory, so that no argument names a file
// by accident.
RunResult runIn(const std::vector<std::string>& args) {
  TempDir dir;
  // The TempDir lives until runStrova returns, so the directory exists for the whole run.
  return runStrova(args, dir.path());
}

void expectRun(const std::vector<std::string>& args, const std::string& out, const std::string& err,
               int status) {
  const RunResult r = runIn(args);
  EXPECT_EQ(r.out, out) << joined(args);
  EXPECT_EQ(r.err, err) << joined(args);
  EXPECT_EQ(r.status, status) << joined(args);
}

TEST(Cli, HelpScreen) {
  // The help screen wins over other options and positionals. It shows for -help=true even with -v,
  // before an archive and target, for the help command with an empty topic, and when help follows
  // --buildinfo uuid, whose value uuid is consumed by the flag.
  const std::vector<std::vector<std::string>> lines = {
      {"--help"},
      {"-h"},
      {"-help=true", "-v"},
      {"-h", "app.tar.gz", "/srv/app"},
      {"help"},
      {"h"},
      {"help", ""},
      {"--buildinfo", "uuid", "help"},
      {"--quiet", "h", "--"},
  };
  for (const auto& args : lines)
    expectRun(args, kHelpScreen, "", 0);
}

TEST(Cli, VersionLine) {
  // The hash must be 40 lowercase hex digits, so the version line cannot pass with an empty or
  // malformed hash.
  ASSERT_TRUE(std::regex_match(GitCommit, std::regex("[0-9a-f]{40}")));
  // -v wins even after -h=0, and a help command after --version does not run.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-v"},
                                               {"--version"},
                                               {"--version", "help", "foo"},
                                               {"-h=0", "-v"}})
    expectRun(args, "strova version " + kVersion + "\n", "", 0);
}

TEST(Cli, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Flags are named with one dash whatever form was typed, and format specifiers pass through
  // unchanged. Standard error gets the bare message. Standard output gets it after "Incorrect
  // Usage. ", then a blank line, then the whole help screen.
  const Case cases[] = {
      {{"--dry-run=yes", "a", "b"}, R"(invalid boolean value "yes" for -dry-run: parse error)"},
      {{"-v=\t%d"}, R"(invalid boolean value "\t%d" for -v: parse error)"},
      {{"--user"}, "flag needs an argument: -user"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--frobnicate=3"}, "flag provided but not defined: -frobnicate"},
      {{"--help", "--bogus"}, "flag provided but not defined: -bogus"},
      {{"--%s%n"}, "flag provided but not defined: -%s%n"},
  };
  for (const Case& c : cases)
    expectRun(c.args, "Incorrect Usage. " + c.message + "\n\n" + kHelpScreen, c.message + "\n", 1);
}

TEST(Cli, BothFormsOfABuiltInSwitch) {
  const std::string help = "Cannot use two forms of the same flag: h help";
  const std::string version = "Cannot use two forms of the same flag: v version";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Both forms of help or version together are an error even when one is false or an undefined
  // flag follows. When both pairs are given, help is the one reported.
  const Case cases[] = {
      {{"-h", "--help"}, help},
      {{"--help=false", "-h", "--bogus"}, help},
      {{"--version", "-v", "a", "b"}, version},
      {{"-v", "--version", "-h", "-help"}, help},
  };
  // Unlike a usage error, standard output carries the message followed by a single newline, with
  // no "Incorrect Usage." prefix and no blank line.
  for (const Case& c : cases)
    expectRun(c.args, c.message + "\n" + kHelpScreen, c.message + "\n", 1);
}

TEST(Cli, HelpCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  const std::string bothForms = "Cannot use two forms of the same flag: h help";
  const std::string undefined = "flag provided but not defined: -bogus";
  // Under the help command, an undefined flag gets "Incorrect Usage: " with a colon, not a period,
  // followed by the command's own help. An unknown topic exits 3 with nothing on standard output,
  // and after "--" a flag-like word is taken as a topic.
  const Case cases[] = {
      {{"help", "help"}, kHelpCommandHelp, "", 0},
      {{"h", "h", "x"}, kHelpCommandHelp, "", 0},
      {{"help", "-h"}, kHelpCommandHelp, "", 0},
      // Options are read wherever they stand, up to "--".
      {{"help", "foo", "--help"}, kHelpCommandHelp, "", 0},
      {{"help", "-h", "x", "--bogus"}, kHelpCommandHelp, "", 0},
      {{"help", "foo"}, "", "No help topic for 'foo'\n", 3},
      {{"h", "%s\\n", "help"}, "", "No help topic for '%s\\n'\n", 3},
      {{"help", "--", "-h"}, "", "No help topic for '-h'\n", 3},
      {{"help", "--bogus"},
       "Incorrect Usage: " + undefined + "\n\n" + kHelpCommandHelp,
       undefined + "\n",
       1},
      {{"help", "x", "--dry-run"},
       "Incorrect Usage: flag provided but not defined: -dry-run\n\n" + kHelpCommandHelp,
       "flag provided but not defined: -dry-run\n",
       1},
      {{"help", "x", "-h", "--help"}, bothForms + "\n\n" + kHelpCommandHelp, bothForms + "\n", 1},
  };
  for (const Case& c : cases)
    expectRun(c.args, c.out, c.err, c.status);
}

TEST(Cli, ActionErrorsReachStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The target is stat'ed before the archive is opened, so a missing archive file never surfaces
  // while the target is missing. Words after the first positional are not parsed as options, so
  // -h, help and --dry-run there end up as the target or an extra argument. "--buildinfo UUID" in
  // uppercase falls through to a deployment.
  const Case cases[] = {
      {{}, "archive not given\n"},
      {{"--buildinfo", "UUID"}, "archive not given\n"},
      {{"a.tar.gz"}, "target not given\n"},
      // Options after the archive path are positional arguments.
      {{"nonexistent.tar.gz", "/nonexistent-dir", "--dry-run"},
       "could not stat target: stat /nonexistent-dir: no such file or directory\n"},
      {{"app.tar.gz", "-h"}, "could not stat target: stat -h: no such file or directory\n"},
      {{"app.tar.gz", "help"}, "could not stat target: stat help: no such file or directory\n"},
      {{"--", "-odd.tar.gz", "-x"}, "could not stat target: stat -x: no such file or directory\n"},
      // The message is printed as it is, never read as a format.
      {{"a", "/nonexistent%s%n\\x%"},
       "could not stat target: stat /nonexistent%s%n\\x%: no such file or directory\n"},
  };
  for (const Case& c : cases)
    expectRun(c.args, "", c.err, 1);
}

TEST(Cli, BuildinfoUuidTakesThePrintoutNotTheDeployment) {
  // Only lowercase uuid selects the printout. With no archive it fails with something other than
  // the deployment's missing-archive message.
  const RunResult r = runIn({"--buildinfo", "uuid"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err, "archive not given\n");
  EXPECT_FALSE(r.err.empty());
}

}  // namespace
}  // namespace strova
