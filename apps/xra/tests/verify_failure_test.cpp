// verify reports what it could not read and what does not fit together;
// it never reads again until a failure goes away.

#include "content_fixture.hpp"
#include "support/failing_reads.hpp"
#include "support/xra_bytes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace xra_test {
namespace {

using posecat_test::Injection;
using posecat_test::kArchiveOpeningReads;
using ::testing::HasSubstr;

constexpr const char* kEio = "IO error: Input/output error (os error 5)";

// Each read verify makes of the archive failing once, alone: the header,
// the namespace records, the index, then the stored bytes.
TEST(VerifyReadFailure, EveryFailedReadIsAProblem) {
  if (!posecat_test::can_inject_read_errors()) GTEST_SKIP() << "strace cannot trace here";
  posecat_test::TempDir dir;
  const auto archive = write_archive(dir, "base.xra", {entry("zuz/x", 1, "abc")});
  const std::string a = archive.string();

  const auto sound = posecat_test::run_with_failing_reads(archive, 1000, XRA_EXE, {"verify", a});
  EXPECT_EQ(sound.status, 0) << sound.err;
  EXPECT_EQ(sound.out, a + ": ok, 1 entry in 1 namespace\n");

  const std::string failed = "Error: verification failed: 1 problem in 1 of 1 archive\n";
  const std::string lines[] = {
      a + ": " + kEio + "\n",
      a + ": " + kEio + "\n",
      a + ": zuz/x: cannot read the index: " + kEio + "\n",
      a + ": zuz/x:0x00000001 (index 0): " + kEio + "\n",
  };
  for (int good = 0; good < 4; ++good) {
    SCOPED_TRACE(good);
    const auto run = posecat_test::run_with_failing_call(
        archive, Injection{.good = good, .once = true}, XRA_EXE, {"verify", a});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, lines[good] + failed);
  }
}

// Ids that stop ascending send the namespace to the lookup pass; a read
// that failed before that is reported, not read again.
TEST(VerifyReadFailure, ThoroughPassKeepsAnEarlierReadError) {
  if (!posecat_test::can_inject_read_errors()) GTEST_SKIP() << "strace cannot trace here";
  posecat_test::TempDir dir;
  const std::uint32_t ids[] = {1, 2, 3, 2};
  const auto archive = dir.write("ids.xra", posecat_test::archive_with_ids("zuz", ids));
  const std::string a = archive.string();
  // After the opening reads and the index: the first entry's stored bytes.
  const auto run = posecat_test::run_with_failing_call(
      archive, Injection{.good = kArchiveOpeningReads + 1, .once = true}, XRA_EXE, {"verify", a});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr(a + ": zuz:0x00000001 (index 0): " + kEio + "\n"));
  EXPECT_THAT(run.err, HasSubstr(a + ": zuz:0x00000002 (index 3): file id is below"));
}

// A plain entry hands out its stored bytes, so a size that differs from
// their number is a problem, in either pass.
TEST(VerifyTest, PlainEntryWhoseSizeDiffersFromItsStoredBytes) {
  posecat_test::TempDir dir;
  for (const bool ascending : {true, false}) {
    SCOPED_TRACE(ascending);
    const std::vector<std::uint32_t> ids =
        ascending ? std::vector<std::uint32_t>{1} : std::vector<std::uint32_t>{2, 1};
    std::vector<quellmark_dat::XraEntry> index;
    for (const std::uint32_t id : ids)
      index.push_back(posecat_test::raw_entry("zuz", id, 0, 3, 0));
    const posecat_test::RawNamespaceRecord record{posecat_test::ns_field("zuz"), 0,
                                                  static_cast<std::uint32_t>(ids.size())};
    auto assembly = posecat_test::XraAssembly::standard(
        posecat_test::encode_namespace_block({&record, 1}), index);
    for (std::size_t i = 0; i < ids.size(); ++i)
      assembly.add_payload(i, posecat_test::to_bytes("abc"));
    assembly.index.back().size = 7;
    const auto archive = dir.write(ascending ? "a.xra" : "b.xra", assembly.bytes());

    const auto run = xra({"verify", archive.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(archive.string() + ": zuz:0x00000001 (index " +
                                   std::to_string(ids.size() - 1) +
                                   "): size 7 differs from the 3 stored bytes of a plain entry\n"));
  }
}

} // namespace
} // namespace xra_test
