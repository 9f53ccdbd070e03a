// A lookup that fails is not an absence: when the archive that should serve
// the table cannot be read, the run fails naming it, instead of printing
// another archive's copy.

#include "posecat_fixture.hpp"
#include "support/failing_reads.hpp"

#include <gtest/gtest.h>

namespace posecat_test {
namespace {

// `good` picks the scenario: the tests pass 1000 for a run that should succeed, and
// kArchiveOpeningReads for one that should mount the archive and then fail in the lookup.
RunResult posecat_with_failing_reads(const std::filesystem::path& archive, int good,
                                     const std::vector<std::string>& args) {
  return run_with_failing_reads(archive, good, POSECAT_EXE, args);
}

// Pose "p" joins the token to its emotes, so the listing has one row, such as "wave => p => o".
// Only the token differs between copies, and it shows which archive answered.
quellmark_dat::ChatPoseTableSource one_token(const std::string& token) {
  return {.id = 1, .poses = {{token, "p"}}, .emotes = {{"p", "m", "o"}}};
}

const std::string kReport = "Error: failed to load chat pose table for soul emote catalog\n\n"
                            "Caused by:\n"
                            "    0: failed to look up zuz/portal:0x0E000007 in XRA archive {}\n"
                            "    1: IO error: Input/output error (os error 5)\n"
                            "    2: Input/output error (os error 5)\n";

// Replaces only the first "{}". kReport must keep that marker, because replace() throws
// std::out_of_range when find() returns npos.
std::string report_naming(const std::filesystem::path& archive) {
  std::string text = kReport;
  return text.replace(text.find("{}"), 2, archive.string());
}

TEST(LookupFailure, AnUnreadableRegularCopyIsNotReplacedByAFallback) {
  if (!can_inject_read_errors()) GTEST_SKIP() << "strace cannot trace here";
  TempDir dir;
  const auto regular = dir.write("a.xra", catalog_archive(one_token("regular")));
  auto fallback_entries = std::vector<quellmark_dat::XraWriteEntry>(1);
  // Same namespace and file id as the regular copy, so both archives can answer the one lookup and
  // only the `fallback` flag ranks them.
  fallback_entries[0] = {.namespace_ = "zuz/portal",
                         .file_id = quellmark_dat::kChatPoseTableFileId,
                         .contents = *quellmark_dat::encode_chat_pose_table(one_token("old")),
                         .fallback = true};
  dir.write("b.xra", *quellmark_dat::build_xra_archive(std::move(fallback_entries)));

  // Sound reads serve the regular copy.
  const auto sound = posecat_with_failing_reads(regular, 1000, {dir.path().string()});
  EXPECT_EQ(sound.status, 0) << sound.err;
  EXPECT_EQ(sound.out, "loaded 1 soul emote tokens and 1 poses\nregular => p => o\n");

  const auto failed =
      posecat_with_failing_reads(regular, kArchiveOpeningReads, {dir.path().string()});
  EXPECT_EQ(failed.status, 1);
  // Empty output shows that the "old" row from b.xra was not printed before the failure either.
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, report_naming(regular));
}

TEST(LookupFailure, ASingleArchiveReportsTheReadErrorNotAMissingAsset) {
  if (!can_inject_read_errors()) GTEST_SKIP() << "strace cannot trace here";
  TempDir dir;
  const auto archive = dir.write("client.xra", catalog_archive(one_token("wave")));

  // The listing and the single-token query must give the same report; in the second, an unread
  // table must not turn into an unknown token.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {archive.string()}, {"--token", "wave", archive.string()}}) {
    const auto failed = posecat_with_failing_reads(archive, kArchiveOpeningReads, args);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, report_naming(archive));
  }
}

} // namespace
} // namespace posecat_test
