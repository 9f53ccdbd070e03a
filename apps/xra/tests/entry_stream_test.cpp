// xra reads an entry's contents as a stream: memory stays bounded however
// large the entry, and a zstd frame that needs a larger window than allowed
// is refused, unless --max-window allows it.

#include "xra_fixture.hpp"

#include "support/release_tool.hpp"
#include "support/xra_bytes.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace xra_test {
namespace {

using posecat_test::ByteVec;

constexpr std::uint32_t kGiB = std::uint32_t{1} << 30;
// The most resident memory docs/tools.md promises for a command reading
// entries, whatever their size.
constexpr long kMemoryCapKiB = 64 * 1024;

// An archive holding the one compressed entry zuz/a 0x00000001.
ByteVec one_entry_archive(ByteVec stored, std::uint32_t size) {
  // The size is the decoded size the entry declares. It is passed separately because the stored
  // frame's length says nothing about it: about 32 KB can stand for 1 GiB.
  const posecat_test::RawNamespaceRecord record{posecat_test::ns_field("zuz/a"), 0, 1};
  auto a = posecat_test::XraAssembly::standard(
      posecat_test::encode_namespace_block({&record, 1}),
      {posecat_test::raw_entry("zuz/a", 1, 0, size, 0, quellmark_dat::XraEntry::kCompressed)});
  a.add_payload(0, std::move(stored));
  return a.bytes();
}

// Reads one byte from the end, so checking a 1 GiB file costs no memory. If the file is empty or
// cannot be opened, get() returns EOF and the result is 255, which does not match the expected 1.
std::uint8_t last_byte(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  in.seekg(-1, std::ios::end);
  return static_cast<std::uint8_t>(in.get());
}

// Two archives of 32 KB, each holding 1 GiB of zeros; the new one's last
// byte is 1.
TEST(EntryStreamTest, AGibibyteEntryIsReadInBoundedMemory) {
  // Memory is measured on the binary this returns, which may be a release build instead of
  // XRA_EXE. An empty result means there is none to measure.
  const std::string tool = posecat_test::tool_for_limits(XRA_EXE, "apps/xra/xra");
  if (tool.empty()) {
    GTEST_SKIP() << "the sanitizer's shadow memory dwarfs the cap, and no release build is "
                    "named by POSECAT_RELEASE_BUILD";
  }
  posecat_test::TempDir dir;
  const std::string old_path =
      dir.write("old.xra", one_entry_archive(posecat_test::zstd_zeros_frame(kGiB), kGiB));
  // The contents differ from the old archive in the final byte alone, so diff has to decode the
  // whole entry to find the change.
  const std::string new_path =
      dir.write("new.xra", one_entry_archive(posecat_test::zstd_zeros_frame(kGiB, 1), kGiB));
  const std::string out_dir = (dir / "out").string();
  // A status of 1 is no failure for the last two: diff found a change, and grep found no x among
  // the zeros.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {"cat", {"cat", new_path, "zuz/a", "1"}, 0, ""},
      {"verify",
       {"verify", old_path, new_path},
       0,
       old_path + ": ok, 1 entry in 1 namespace\n" + new_path + ": ok, 1 entry in 1 namespace\n"},
      {"extract", {"extract", new_path, out_dir}, 0, ""},
      {"diff", {"diff", old_path, new_path}, 1, "changed zuz/a:0x00000001: contents\n"},
      {"grep", {"grep", "-c", "x", new_path}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    posecat_test::RunOptions options;
    options.timeout = std::chrono::minutes(2);
    // Sends the 1 GiB of output to a file, so the test process need not hold it and result.out
    // stays empty.
    if (c.args[0] == "cat") options.stdout_path = dir.write("cat.out", "");
    const auto result = posecat_test::run_process(tool, c.args, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    // A peak of zero would mean that nothing was measured, and would pass the cap below unnoticed.
    EXPECT_GT(result.peak_rss_kib, 0);
    EXPECT_LT(result.peak_rss_kib, kMemoryCapKiB);
    if (c.args[0] == "cat") {
      EXPECT_EQ(std::filesystem::file_size(dir / "cat.out"), kGiB);
      EXPECT_EQ(last_byte(dir / "cat.out"), 1);
      // Frees 1 GiB of disk before the extract case writes as much again.
      std::filesystem::remove(dir / "cat.out");
    }
  }
  // The slash in the namespace becomes a directory level, and the file is named by its id in eight
  // hex digits.
  const auto extracted = dir / "out" / "zuz" / "a" / "0x00000001";
  EXPECT_EQ(std::filesystem::file_size(extracted), kGiB);
  EXPECT_EQ(last_byte(extracted), 1);
}

// A frame whose header asks for a 16 MiB window, over the 8 MiB default.
TEST(EntryStreamTest, AWindowOverTheLimitIsRefusedUnlessRaised) {
  posecat_test::TempDir dir;
  const std::string text = "a line of text with a needle in it\n";
  // The 24 is the window log: 2^24 = 16777216 bytes, against the default limit of 2^23 = 8388608.
  const std::string wide = dir.write(
      "wide.xra",
      one_entry_archive(posecat_test::zstd_frame_with_window(posecat_test::to_bytes(text), 24),
                        static_cast<std::uint32_t>(text.size())));
  const std::string plain =
      dir.write("plain.xra",
                one_entry_archive(posecat_test::zstd_frame(posecat_test::to_bytes("other\n")), 6));
  const std::string out_dir = (dir / "out").string();
  const std::string refusal = "zstd window too large in 0x00000001: a frame needs 16777216 "
                              "bytes, over the limit of 8388608 (window log 23)";
  // raised_status is the status expected once --max-window allows the frame. It is 1 for diff
  // because the two archives then turn out to differ. A refusal gives 2 for diff and grep, which
  // use 1 for an ordinary result, and 1 for the other commands.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    int raised_status;
  } cases[] = {
      {"cat", {"cat", wide, "zuz/a", "1"}, 1, "", "Error: Other error: " + refusal + "\n", 0},
      {"verify",
       {"verify", wide},
       1,
       "",
       wide + ": zuz/a:0x00000001 (index 0): Other error: " + refusal +
           "\nError: verification failed: 1 problem in 1 of 1 archive\n",
       0},
      {"extract",
       {"extract", wide, out_dir},
       1,
       "",
       "Error: failed to read zuz/a:0x00000001\n\nCaused by:\n    Other error: " + refusal + "\n",
       0},
      {"diff",
       {"diff", plain, wide},
       2,
       "",
       "Error: failed to read zuz/a:0x00000001 from " + wide +
           "\n\nCaused by:\n    Other error: " + refusal + "\n",
       1},
      {"grep", {"grep", "needle", wide}, 2, "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = xra(c.args);
    EXPECT_EQ(refused.status, c.status);
    EXPECT_EQ(refused.out, c.out);
    // For grep the empty err in the table is not compared; it is enough that the message contains
    // the refusal.
    if (c.args[0] == "grep") {
      EXPECT_NE(refused.err.find(refusal), std::string::npos) << refused.err;
    } else {
      EXPECT_EQ(refused.err, c.err);
    }
    // Removes what a refused extract may have left, so the second run starts without an output
    // directory.
    std::filesystem::remove_all(dir / "out");

    auto args = c.args;
    // Goes in after the command name, ahead of its own arguments.
    args.insert(args.begin() + 1, {"--max-window", "16M"});
    const auto raised = xra(args);
    EXPECT_EQ(raised.status, c.raised_status) << raised.err;
    EXPECT_EQ(raised.err, "");
    std::filesystem::remove_all(dir / "out");
  }
  EXPECT_EQ(xra({"cat", "--max-window", "16M", wide, "zuz/a", "1"}).out, text);
}

TEST(EntryStreamTest, MaxWindowTakesAPowerOfTwoInRange) {
  for (const char* good : {"1K", "16M", "2G", "1048576"}) {
    SCOPED_TRACE(good);
    const auto run = xra({"cat", "--max-window", good, "/nonexistent.xra", "zuz/a", "1"});
    EXPECT_EQ(run.status, 1); // past the arguments, to the missing archive
  }
  // 512 is a power of two but below 1K, and 4G is 2^32, one step above the top of 2G. Lowercase
  // suffixes, spaces, signs and hex are refused, and so is a number far out of range.
  for (const char* bad :
       {"3M", "512", "4G", "", "8 M", "8m", "-8M", "0x100000", "99999999999999"}) {
    SCOPED_TRACE(bad);
    const auto run = xra({"cat", "--max-window", bad, "/nonexistent.xra", "zuz/a", "1"});
    // Status 2 comes from the argument check, before the archive is looked for; a missing archive
    // would give 1.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, fmt::format("--max-window: '{}' is not a power of two from 1K to 2G, such "
                                   "as 8M or 128M\nRun with --help for more information.\n",
                                   bad));
  }
}

} // namespace
} // namespace xra_test
