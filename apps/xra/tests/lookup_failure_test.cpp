// The content commands decide which archive serves a key the way posecat
// does: an archive whose lookup fails before the answer is settled ends
// the run, naming it, instead of letting a later copy answer.

#include "content_fixture.hpp"
#include "support/failing_reads.hpp"

#include "quellmark_dat/file_type/chat_pose_table.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace xra_test {
namespace {

using posecat_test::kArchiveOpeningReads;

struct Stack {
  posecat_test::TempDir dir;
  std::filesystem::path regular; // mounts first, holds the regular copy
  Stack() {
    regular = write_archive(dir, "a.xra", {entry("zuz/portal", 7, "new"), entry("zuz/x", 1, "a")});
    write_archive(dir, "b.xra", {entry("zuz/portal", 7, "old", false, true)});
  }
};

TEST(LookupFailure, WhichFailsInsteadOfNamingAnotherCopy) {
  if (!posecat_test::can_inject_read_errors()) GTEST_SKIP() << "strace cannot trace here";
  Stack stack;
  const std::vector<std::string> args{"which", stack.dir.path().string(), "zuz/portal", "7"};

  const auto sound = posecat_test::run_with_failing_reads(stack.regular, 1000, XRA_EXE, args);
  EXPECT_EQ(sound.status, 0) << sound.err;

  const auto failed =
      posecat_test::run_with_failing_reads(stack.regular, kArchiveOpeningReads, XRA_EXE, args);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "Error: failed to look up zuz/portal:0x00000007 in XRA archive " +
                            stack.regular.string() +
                            "\n\nCaused by:\n"
                            "    0: IO error: Input/output error (os error 5)\n"
                            "    1: Input/output error (os error 5)\n");
}

// Once the served copy is settled, a holder that cannot be read again for
// its size and flags is listed with its error, beside the copies that can
// be, and the exit status says there was trouble.
TEST(LookupFailure, WhichListsACopyThatCannotBeReadAndSaysTrouble) {
  if (!posecat_test::can_inject_read_errors()) GTEST_SKIP() << "strace cannot trace here";
  Stack stack;
  const std::string shown = stack.regular.string();
  const std::string shadowed = (stack.dir.path() / "b.xra").string();
  const std::string error = "IO error: Input/output error (os error 5)";
  // The opening reads, then the lookup that settles the answer; the
  // second lookup, for the record, fails.
  const int good = kArchiveOpeningReads + 1;
  const std::string dir = stack.dir.path().string();

  const auto text = posecat_test::run_with_failing_reads(stack.regular, good, XRA_EXE,
                                                         {"which", dir, "zuz/portal", "7"});
  EXPECT_EQ(text.status, 2) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out, "zuz/portal:0x00000007 is held by 2 of 2 mounted archives:\n* " + shown +
                          "  cannot be read: " + error + "\n  " + shadowed +
                          "  size 3  fallback\nserved by " + shown +
                          ": it holds the first regular copy\n");

  const auto json = posecat_test::run_with_failing_reads(
      stack.regular, good, XRA_EXE, {"which", "--json", dir, "zuz/portal", "7"});
  EXPECT_EQ(json.status, 2) << json.err;
  EXPECT_EQ(json.err, "");
  const auto record = nlohmann::json::parse(json.out);
  EXPECT_EQ(record["served_by"], shown);
  EXPECT_EQ(record["holders"][0], (nlohmann::json{{"archive", shown}, {"error", error}}));
  EXPECT_EQ(record["holders"][1]["archive"], shadowed);
  EXPECT_EQ(record["holders"][1]["fallback"], true);
}

TEST(LookupFailure, CatalogFailsInsteadOfReadingAFallback) {
  if (!posecat_test::can_inject_read_errors()) GTEST_SKIP() << "strace cannot trace here";
  posecat_test::TempDir dir;
  const auto regular =
      write_archive(dir, "a.xra",
                    {entry("zuz/portal", quellmark_dat::kChatPoseTableFileId, "not read"),
                     entry("zuz/x", 1, "")});
  write_archive(
      dir, "b.xra",
      {entry("zuz/portal", quellmark_dat::kChatPoseTableFileId, "fallback", false, true)});

  for (const bool json : {false, true}) {
    std::vector<std::string> args{"catalog", dir.path().string()};
    if (json) args.insert(args.begin() + 1, "--json");
    const auto failed =
        posecat_test::run_with_failing_reads(regular, kArchiveOpeningReads, XRA_EXE, args);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "Error: failed to load chat pose table for soul emote catalog\n\n"
                          "Caused by:\n"
                          "    0: failed to look up zuz/portal:0x0E000007 in XRA archive " +
                              regular.string() +
                              "\n    1: IO error: Input/output error (os error 5)\n"
                              "    2: Input/output error (os error 5)\n");
  }
}

} // namespace
} // namespace xra_test
