// posecat under a cap on its address space (ulimit -v): a run needs about
// what its content needs, and running out of memory anywhere ends in an
// error report with status 1, never in an abort.

#include "posecat_fixture.hpp"

#include "support/release_tool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace posecat_test {
namespace {

using ::testing::StartsWith;

// `tool` with `args` after `ulimit -v kib`.
RunResult capped_run(const std::string& tool, long kib, const std::vector<std::string>& args) {
  std::vector<std::string> shell_args = {
      "-c", "ulimit -v \"$1\" || exit 99; shift; exec \"$0\" \"$@\"", tool, std::to_string(kib)};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  return run_process("/bin/sh", shell_args);
}

class MemoryLimit : public ::testing::Test {
protected:
  void SetUp() override {
    tool_ = tool_for_limits(POSECAT_EXE, "apps/posecat/posecat");
    if (tool_.empty())
      GTEST_SKIP() << "the sanitizer's shadow memory needs terabytes of address space, and "
                      "no release build is named by POSECAT_RELEASE_BUILD";
  }

  RunResult run(const std::vector<std::string>& args) const { return run_process(tool_, args); }
  RunResult run_capped(long kib, const std::vector<std::string>& args) const {
    return capped_run(tool_, kib, args);
  }

  std::string tool_;
};

TEST_F(MemoryLimit, ExampleContentRunsUnder100MB) {
  const std::vector<std::string> args = {"--limit", "1000", POSECAT_EXAMPLE_CONTENT};
  const RunResult free_run = run(args);
  ASSERT_EQ(free_run.status, 0) << free_run.err;
  const RunResult capped = run_capped(100000, args);
  EXPECT_EQ(capped.signal, 0);
  EXPECT_EQ(capped.status, 0) << capped.err;
  EXPECT_EQ(capped.out, free_run.out);
  EXPECT_EQ(capped.err, free_run.err);
}

// A cap that leaves too little for the table: every run either prints the
// whole listing or ends with status 1 and an error report.
TEST_F(MemoryLimit, RunningOutEndsInAnErrorReport) {
  // Texts that need decoding (windows-1252) and texts that do not.
  quellmark_dat::ChatPoseTableSource table;
  const std::string filler(200, 'x');
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(100000 + i).substr(1);
    table.poses.emplace_back("t" + n + filler, "p\xE9" + n + filler);
    table.emotes.push_back({"p\xE9" + n + filler, "m" + n + filler, "o\xE9" + n + filler});
  }
  TempDir dir;
  dir.write("content.xra", catalog_archive(table));
  const std::vector<std::string> args = {"--limit", "100000", dir.path().string()};
  const RunResult free_run = run(args);
  ASSERT_EQ(free_run.status, 0) << free_run.err;

  int failed = 0;
  int succeeded = 0;
  for (long kib = 8000; kib <= 128000; kib += 8000) {
    // Below what loading the program takes, nothing of ours runs at all.
    if (run_capped(kib, {"--version"}).status != 0) continue;
    const RunResult capped = run_capped(kib, args);
    const std::string what = "ulimit -v " + std::to_string(kib);
    ASSERT_EQ(capped.signal, 0) << what << ": " << capped.err;
    if (capped.status == 0) {
      ++succeeded;
      EXPECT_EQ(capped.out, free_run.out) << what;
    } else {
      ++failed;
      EXPECT_EQ(capped.status, 1) << what << ": " << capped.err;
      EXPECT_THAT(capped.err, StartsWith("Error: ")) << what;
    }
  }
  // The ladder must cross from failing runs to whole ones.
  EXPECT_GT(failed, 0);
  EXPECT_GT(succeeded, 0);
}

} // namespace
} // namespace posecat_test
