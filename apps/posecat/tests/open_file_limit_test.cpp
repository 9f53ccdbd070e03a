// Every mounted archive keeps its file open until the run ends, so a
// directory of more archives than the soft limit on open files allows must
// still mount completely, and one beyond the hard limit must fail whole.

#include "posecat_fixture.hpp"

#include "support/release_tool.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace posecat_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kArchives = 100;

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

class OpenFileLimit : public ::testing::Test {
protected:
  void SetUp() override {
    // Each archive holds the table, so the run succeeds whichever archives
    // mount.
    const auto archive = catalog_archive(numbered_table(3));
    for (int i = 0; i < kArchives; ++i) {
      dir_.write(fmt::format("a{}.xra", 1000 + i), archive);
    }
  }

  // posecat (or `tool`) on the directory after `ulimit <option> <value>`.
  RunResult run_limited(const std::string& option, const std::string& value,
                        const std::string& tool = POSECAT_EXE) const {
    RunOptions options;
    options.env.emplace_back("POSECAT_LOG", "info");
    return run_process("/bin/sh",
                       {"-c", "ulimit \"$1\" \"$2\" || exit 99; shift 2; exec \"$0\" \"$@\"", tool,
                        option, value, dir_.path().string()},
                       options);
  }

  TempDir dir_;
};

TEST_F(OpenFileLimit, LowSoftLimitStillMountsEveryArchive) {
  const RunResult result = run_limited("-Sn", "64");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(count_of(result.err, "Mounted content source"), std::size_t{kArchives}) << result.err;
  EXPECT_THAT(result.err, Not(HasSubstr("WARN")));
  EXPECT_THAT(result.out, HasSubstr("loaded 3 soul emote tokens and 3 poses\n"));
}

// Running out of descriptors is the process's fault, not the archive's:
// skipping the archive would silently serve other content.
TEST_F(OpenFileLimit, RunningOutOfDescriptorsIsFatal) {
  // The sanitizer runtime opens descriptors for its own checks and reports
  // false errors once they run out.
  const std::string tool = tool_for_limits(POSECAT_EXE, "apps/posecat/posecat");
  if (tool.empty()) GTEST_SKIP() << "no release build is named by POSECAT_RELEASE_BUILD";
  const RunResult result = run_limited("-n", "32", tool);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, "");
  const std::string dir = dir_.path().string();
  EXPECT_THAT(result.err, ::testing::MatchesRegex(
                              "Error: failed to open XRA directory " + dir +
                              "\n\nCaused by:\n    Could not open XRA archive " + dir +
                              R"(/a1[0-9]+\.xra: Failed to open file at )" + dir +
                              R"(/a1[0-9]+\.xra: Too many open files \(os error 24\))" + "\n"))
      << result.err;
  EXPECT_THAT(result.err, Not(HasSubstr("WARN")));
}

} // namespace
} // namespace posecat_test
