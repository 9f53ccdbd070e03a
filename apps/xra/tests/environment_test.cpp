// xra under memory limits, into closed pipes and full devices, and with
// manifests that editors and shells produce.

#include "xra_fixture.hpp"

#include "support/release_tool.hpp"
#include "support/sanitizer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace xra_test {
namespace {

RunResult in_shell(const std::string& script, std::vector<std::string> args,
                   const std::string& tool = XRA_EXE) {
  args.insert(args.begin(), {"-c", script, tool});
  return posecat_test::run_process("/bin/sh", args);
}

TEST(EnvironmentTest, OutOfMemoryIsReportedNotAborted) {
  const std::string tool = posecat_test::tool_for_limits(XRA_EXE, "apps/xra/xra");
  if (tool.empty())
    GTEST_SKIP() << "the sanitizer's shadow memory dwarfs the limit, and no release build is "
                    "named by POSECAT_RELEASE_BUILD";
  posecat_test::TempDir dir;
  const auto result = in_shell(R"(ulimit -v 200000 && exec "$0" "$@")",
                               {"chat-poses", "decode", "/dev/zero"}, tool);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: out of memory\n");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// An input that never ends is read piece by piece into the archive, not
// into memory: the run stops at the first failed write, or at the largest
// entry an archive can hold.
TEST(EnvironmentTest, PackStreamsAnEndlessInputInBoundedMemory) {
  posecat_test::TempDir dir;
  const std::string out = (dir / "out.xra").string();
  const struct {
    const char* name;
    const char* line;
    const char* limits;
    std::string err;
  } cases[] = {
      {"stored plain, into a file size limit", "zuz/a 1 /dev/zero no no\n", "ulimit -f 2048",
       "Error: could not write " + out +
           "\n\nCaused by:\n    cannot write the temporary file: File too large (os error 27)\n"},
      {"compressed, to the entry size limit", "zuz/a 1 /dev/zero yes no\n", "true",
       "Error: " + (dir / "m.txt").string() +
           ":1: input file /dev/zero is larger than 4294967295 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("m.txt", c.line);
    // The address space limit would fail at once under the sanitizer's
    // shadow memory; the peak resident set is checked either way.
    const std::string memory = posecat_test::kShadowMemory ? "true" : "ulimit -v 200000";
    const auto result = in_shell(memory + " && " + c.limits + R"( && exec "$0" "$@")",
                                 {"pack", out, (dir / "m.txt").string()});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_GT(result.peak_rss_kib, 0);
    EXPECT_LT(result.peak_rss_kib, 200 * 1024);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"m.txt"});
  }
}

TEST(EnvironmentTest, HelpAndVersionIntoAFullDeviceFail) {
  posecat_test::RunOptions full;
  full.stdout_path = "/dev/full";
  for (const char* flag : {"--help", "--version", "-V"}) {
    SCOPED_TRACE(flag);
    const auto result = posecat_test::run_process(XRA_EXE, {flag}, full);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: could not write to standard output\n\nCaused by:\n    No space "
                          "left on device (os error 28)\n");
    const auto fine = xra({flag});
    EXPECT_EQ(fine.status, 0);
    EXPECT_NE(fine.out, "");
  }
}

TEST(EnvironmentTest, ClosedPipeEndsQuietly) {
  posecat_test::TempDir dir;
  dir.write("big.bin", std::string(1 << 20, 'x'));
  dir.write("m.txt", "zuz/a 1 big.bin no no\n");
  const auto archive = (dir / "a.xra").string();
  ASSERT_EQ(xra({"pack", archive, (dir / "m.txt").string()}).status, 0);
  // xra's status goes to descriptor 3, the captured output; the pipe's
  // reader takes one byte and goes away.
  for (const char* sigpipe : {"", "trap '' PIPE; "}) {
    SCOPED_TRACE(sigpipe);
    const auto result =
        in_shell(std::string(sigpipe) +
                     R"(exec 3>&1; { "$0" cat "$1" zuz/a 1; echo $? >&3; } | head -c 1 >/dev/null)",
                 {archive});
    EXPECT_EQ(result.err, "");
    // Killed by SIGPIPE (141 in the shell) or ended with status 1.
    EXPECT_EQ(result.out, *sigpipe == '\0' ? "141\n" : "1\n");
  }
}

TEST(EnvironmentTest, ManifestsAsEditorsAndShellsWriteThem) {
  const struct {
    std::string name;
    std::string manifest_name;
    std::string manifest;
  } cases[] = {
      {"byte-order mark", "m.txt", "\xEF\xBB\xBFzuz/a 1 in.txt no no\n"},
      {"manifest named -", "-", "zuz/a 1 in.txt no no\n"},
      {"input named -", "m.txt", "zuz/a 1 - no no\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    posecat_test::TempDir dir;
    dir.write("in.txt", "from the file\n");
    dir.write("-", c.manifest_name == "-" ? c.manifest : "from the file\n");
    if (c.manifest_name != "-") dir.write(c.manifest_name, c.manifest);
    // Standard input holds something else, so reading it would show.
    const auto packed =
        in_shell(R"(cd "$1" && echo "zuz/b 2 in.txt no no" | "$0" pack out.xra "$2")",
                 {dir.path().string(), c.manifest_name});
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    const auto shown = xra({"cat", (dir / "out.xra").string(), "zuz/a", "1"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "from the file\n");
  }
}

} // namespace
} // namespace xra_test
