// The build-uuid printout of the built binary: the exact bytes on standard
// output, the error on standard error, the exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "archive_fixtures.h"

// posix_spawn takes the environment for the child explicitly; the test hands it its own.
extern char** environ;

namespace strova {
namespace {

using testing::entry;
using testing::gzipBytes;
using testing::readFile;
using testing::RunResult;
using testing::runStrova;
using testing::strovaBinary;
using testing::tarBytes;
using testing::TarEntry;
using testing::TempDir;
using testing::writeFile;

class BuildinfoUuidMode : public ::testing::Test {
 protected:
  // A release archive with some files around the given members.
  std::string archive(std::vector<TarEntry> members) {
    // The .strova-keep entry goes first and public/index.html last, so the given members always
    // sit among other entries.
    std::vector<TarEntry> entries = {entry(".strova-keep", "config/\n")};
    for (TarEntry& m : members)
      entries.push_back(std::move(m));
    entries.push_back(entry("public/index.html", "<html></html>\n"));
    // Each call overwrites the same archive path inside the fixture's directory.
    const std::string path = dir_ / "release.tar.gz";
    writeFile(path, gzipBytes(tarBytes(entries)));
    return path;
  }

  // Runs the printout with standard output on `out` (standard error goes
  // to a file) and SIGPIPE at its default action, as a shell would leave it.
  RunResult runWithStdout(int out, const std::string& archivePath) {
    const std::string errPath = dir_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null. Standard output is the caller's descriptor duplicated onto 1,
    // and standard error goes to a truncated file that is read back after exit.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Ignored signals survive exec, so without resetting SIGPIPE to default a runner that ignores
    // it would make the child see EPIPE instead of dying.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> args = {strovaBinary(), "--buildinfo", "uuid", archivePath};
    // posix_spawn wants mutable char pointers ending in a null; args owns the strings for the
    // length of the call.
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, strovaBinary().c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    RunResult result;
    if (rc != 0) {
      ADD_FAILURE() << "posix_spawn: " << rc;
      return result;
    }
    int wstatus = 0;
    // Retries waitpid when a signal interrupts it.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A death by signal is reported as 128 plus the signal number, as shells do, so a SIGPIPE
    // death reads as 128 + SIGPIPE.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.err = readFile(errPath);
    return result;
  }

  TempDir dir_;
};

TEST_F(BuildinfoUuidMode, PrintsTheUuidAsStoredWithoutLineEnd) {
  struct Case {
    std::string buildinfo;
    std::string out;
  };
  // The key matches whatever its case, and a trailing newline after the object is fine. A later
  // uuid replaces an earlier one, but a later null leaves the earlier value. An embedded newline
  // is kept. A missing uuid or a top-level null prints nothing and still exits 0.
  const std::vector<Case> cases = {
      {R"({"uuid":"abc"})", "abc"},
      {"{\"UUID\":\"abc\"}\n", "abc"},
      {R"({"uuid":"one","x":[{"y":null}],"uuid":"two"})", "two"},
      {R"({"uuid":"one","uuid":null})", "one"},
      {R"({"uuid":"a\nb"})", "a\nb"},
      {R"({"datetime":null,"owner":"o"})", ""},
      {"null", ""},
  };
  for (const Case& c : cases) {
    RunResult r = runStrova({"--buildinfo", "uuid", archive({entry(".buildinfo", c.buildinfo)})});
    EXPECT_EQ(r.status, 0) << c.buildinfo;
    EXPECT_EQ(r.out, c.out) << c.buildinfo;
    EXPECT_EQ(r.err, "") << c.buildinfo;
  }
}

TEST_F(BuildinfoUuidMode, ErrorsEndTheRunWithNothingPrinted) {
  struct Case {
    std::vector<TarEntry> members;
    std::string err;
  };
  // Each parse failure is printed as one line on standard error with status 1. datetime must be a
  // JSON string that parses as a full time, so a bare date fails. Trailing data after the object
  // is rejected. A .buildinfo stored under any other name, even ./.buildinfo, is not found and
  // yields EOF.
  const std::vector<Case> cases = {
      {{entry(".buildinfo", R"({"uuid":1})")},
       "json: cannot unmarshal number into field BuildInfo.uuid of type string\n"},
      {{entry(".buildinfo", R"({"uuid":"abc","datetime":20230101})")},
       "parsing time \"20230101\": not a JSON string\n"},
      {{entry(".buildinfo", R"({"uuid":"abc","datetime":"2023-01-01"})")},
       "parsing time \"2023-01-01\": cannot parse \"\" as \"T\"\n"},
      {{entry(".buildinfo", "{\"uuid\":\"abc\"}\nabc")},
       "invalid character 'a' after top-level value\n"},
      {{entry(".buildinfo", "")}, "unexpected end of JSON input\n"},
      {{entry("./.buildinfo", R"({"uuid":"abc"})")}, "EOF\n"},
      {{entry("meta/.buildinfo", R"({"uuid":"abc"})")}, "EOF\n"},
  };
  for (const Case& c : cases) {
    RunResult r = runStrova({"--buildinfo", "uuid", archive(c.members)});
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(BuildinfoUuidMode, WithoutArchiveTheEmptyPathFailsToOpen) {
  // Run in the fixture directory without an archive path, the printout tries to open the empty
  // path.
  RunResult r = runStrova({"--buildinfo", "uuid"}, dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "open : no such file or directory\n");
}

TEST_F(BuildinfoUuidMode, AFailedWriteIsReported) {
  // /dev/full fails every write with ENOSPC. O_CLOEXEC keeps the original descriptor out of the
  // child, since dup2 onto 1 clears the flag on the copy.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  RunResult r = runWithStdout(full, archive({entry(".buildinfo", R"({"uuid":"abc"})")}));
  close(full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "write /dev/stdout: no space left on device\n");
}

TEST_F(BuildinfoUuidMode, AReaderThatHasGoneEndsTheRunBySigpipe) {
  int fds[2];
  // Closing the read end first leaves a pipe with no reader, so the child's write raises SIGPIPE,
  // which the spawn reset to its default action.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  RunResult r = runWithStdout(fds[1], archive({entry(".buildinfo", R"({"uuid":"abc"})")}));
  close(fds[1]);
  // The signal ends the run before it can report the failed write, so standard error stays empty.
  EXPECT_EQ(r.status, 128 + SIGPIPE);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace strova
