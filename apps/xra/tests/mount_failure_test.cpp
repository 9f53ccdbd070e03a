// An OS error on an archive of a mounted directory ends the run, naming the
// archive: skipping it would silently serve another copy. What the format
// rejects, what is no regular file and what vanished are still skipped.

#include "content_fixture.hpp"
#include "support/failing_reads.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace xra_test {
namespace {

using posecat_test::Injection;
using ::testing::HasSubstr;

// a.xra mounts first (two namespaces) and holds the regular copy; b.xra a
// fallback copy that would answer if a.xra were skipped.
struct Stack {
  posecat_test::TempDir dir;
  std::filesystem::path regular;
  Stack() {
    regular = write_archive(dir, "a.xra", {entry("zuz/portal", 7, "new"), entry("zuz/x", 1, "a")});
    write_archive(dir, "b.xra", {entry("zuz/portal", 7, "old", false, true)});
  }
};

struct Command {
  const char* exe;
  std::vector<std::string> args;
  int status; // of the failed run
};

std::vector<Command> commands(const std::string& dir) {
  return {
      {POSECAT_EXE, {dir}, 1},
      {POSECAT_EXE, {"--token", "wave", dir}, 1},
      {XRA_EXE, {"which", dir, "zuz/portal", "7"}, 1},
      {XRA_EXE, {"catalog", dir}, 1},
      {XRA_EXE, {"conflicts", dir}, 1},
      {XRA_EXE, {"diff", dir, dir}, 2},
      {XRA_EXE, {"diff", "--stored", dir, dir}, 2},
  };
}

std::string mount_failure(const Stack& stack, const std::string& why) {
  return "Error: failed to open XRA directory " + stack.dir.path().string() +
         "\n\nCaused by:\n    Could not open XRA archive " + stack.regular.string() + ": " + why +
         "\n";
}

// The archive is traced by its path; an open relative to the directory
// being walked names it by its file name alone.
void expect_every_command_fails(const Stack& stack, const Injection& injection,
                                const std::string& why) {
  const std::filesystem::path traced =
      injection.call == "openat" ? stack.regular.filename() : stack.regular;
  for (const Command& command : commands(stack.dir.path().string())) {
    SCOPED_TRACE(command.args.front());
    const auto failed =
        posecat_test::run_with_failing_call(traced, injection, command.exe, command.args);
    EXPECT_EQ(failed.status, command.status) << failed.err;
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, mount_failure(stack, why));
  }
}

TEST(MountFailure, ReadErrorWhileOpeningAnArchiveEndsTheRun) {
  if (!posecat_test::can_inject_read_errors()) GTEST_SKIP() << "strace cannot trace here";
  Stack stack;
  // The header read, then the namespace records.
  for (int good = 0; good < posecat_test::kArchiveOpeningReads; ++good) {
    SCOPED_TRACE(good);
    expect_every_command_fails(stack, Injection{.good = good, .once = true},
                               "IO error: Input/output error (os error 5)");
  }
}

TEST(MountFailure, OpenAndStatusErrorsEndTheRun) {
  if (!posecat_test::can_inject_read_errors()) GTEST_SKIP() << "strace cannot trace here";
  Stack stack;
  const std::string at = "Failed to open file at " + stack.regular.string() + ": ";
  expect_every_command_fails(stack, Injection{.call = "openat", .error = "EACCES"},
                             at + "Permission denied (os error 13)");
  expect_every_command_fails(stack, Injection{.call = "openat", .error = "EIO"},
                             at + "Input/output error (os error 5)");
  expect_every_command_fails(stack, Injection{.call = "%fstat", .error = "EIO"},
                             "IO error: Input/output error (os error 5)");
}

// As an ordinary user: root reads a file of mode 000 all the same, so as
// root the commands run as nobody.
TEST(MountFailure, UnreadableArchiveEndsTheRun) {
  Stack stack;
  const auto run = [](const char* exe, std::vector<std::string> args) {
    if (::geteuid() != 0) return posecat_test::run_process(exe, args);
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", exe});
    return posecat_test::run_process("/usr/bin/setpriv", args);
  };
  if (::geteuid() == 0) {
    std::filesystem::permissions(
        stack.dir.path(), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
        std::filesystem::perm_options::add);
    if (run(POSECAT_EXE, {"--version"}).status != 0)
      GTEST_SKIP() << "root reads files of mode 000, and nobody cannot run the tools here";
  }
  ASSERT_EQ(::chmod(stack.regular.c_str(), 0), 0);
  for (const Command& command : commands(stack.dir.path().string())) {
    SCOPED_TRACE(command.args.front());
    const auto failed = run(command.exe, command.args);
    EXPECT_EQ(failed.status, command.status) << failed.err;
    EXPECT_EQ(failed.err, mount_failure(stack, "Failed to open file at " + stack.regular.string() +
                                                   ": Permission denied (os error 13)"));
  }
}

// The control: without a failure every command runs on, and an entry that
// is no archive is skipped with its warning.
TEST(MountFailure, WhatTheFormatRejectsIsStillSkipped) {
  Stack stack;
  stack.dir.write("junk.xra", std::string_view("not an archive at all, but long enough"));
  std::filesystem::create_directory(stack.dir / "nested.xra");
  std::filesystem::create_symlink(stack.dir / "absent", stack.dir / "vanished.xra");
  ASSERT_EQ(::mkfifo((stack.dir / "f.xra").c_str(), 0600), 0);
  const auto which = xra({"which", stack.dir.path().string(), "zuz/portal", "7"});
  EXPECT_EQ(which.status, 0) << which.err;
  EXPECT_THAT(which.out, HasSubstr(stack.regular.string()));

  posecat_test::RunOptions options;
  options.env = {{"XRA_LOG", "warn"}};
  const auto logged = posecat_test::run_process(
      XRA_EXE, {"which", stack.dir.path().string(), "zuz/portal", "7"}, options);
  EXPECT_EQ(logged.status, 0) << logged.err;
  for (const char* name : {"junk.xra", "nested.xra", "vanished.xra", "f.xra"})
    EXPECT_THAT(logged.err, HasSubstr("Could not open XRA archive " + (stack.dir / name).string()));
}

} // namespace
} // namespace xra_test
