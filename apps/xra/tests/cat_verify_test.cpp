/*
 * Runs the xra command on small archives written to a temporary directory and compares exit
 * status, standard output and standard error with exact or partial text. Archives come from the
 * library's writer, from cutting a written file short, or from an index laid out by hand when the
 * writer would not produce the damage wanted. The cases cover cat, argument errors and verify,
 * with status 1 for a failed command and 2 for wrong arguments.
 */
#include "xra_fixture.hpp"

#include "quellmark_dat/xra_writer.hpp"
#include "support/xra_bytes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace xra_test {
namespace {

using quellmark_dat::XraWriteEntry;
using ::testing::HasSubstr;

// Contents are the bytes of the text without a terminator, so "one" is stored as three bytes
// before any compression.
XraWriteEntry entry(std::string label, std::uint32_t id, std::string text, bool compress = false) {
  XraWriteEntry e;
  e.namespace_ = std::move(label);
  e.file_id = id;
  e.contents.assign(text.begin(), text.end());
  e.compress = compress;
  return e;
}

std::filesystem::path write_archive(const posecat_test::TempDir& dir, std::string_view name,
                                    std::vector<XraWriteEntry> entries,
                                    const quellmark_dat::XraWriteOptions& options = {}) {
  auto image = quellmark_dat::build_xra_archive(std::move(entries), options);
  // Throws when the archive cannot be built, so a broken setup fails the test at once and is not
  // mistaken for the command's behaviour.
  if (!image) throw std::runtime_error(image.error().to_string());
  return dir.write(name, *image);
}

TEST(CatTest, AMissingKeyFailsWithTheLibraryText) {
  posecat_test::TempDir dir;
  const auto archive = write_archive(dir, "a.xra", {entry("zuz/a", 1, "one")});
  struct Case {
    std::vector<std::string> key;
    std::string err;
  };
  // The id is taken in decimal or hex but reported as eight hex digits: 42 comes back as 0000002A.
  // An unknown namespace gives the same message as an unknown id, while a label of 33 bytes, one
  // over the limit, is refused as invalid.
  const Case cases[] = {
      {{"zuz/a", "42"}, "Error: File ID 0000002A not found in provider\n"},
      {{"zuz/b", "0x1"}, "Error: File ID 00000001 not found in provider\n"},
      {{std::string(33, 'a'), "1"},
       "Error: Invalid namespace: namespace label '" + std::string(33, 'a') +
           "' exceeds 32 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key[0] + " " + c.key[1]);
    auto result = xra({"cat", archive.string(), c.key[0], c.key[1]});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(CatTest, ReportsAnArchiveThatDoesNotOpen) {
  posecat_test::TempDir dir;
  // Long enough that the wrong magic is what gets reported, not a file too short to hold a header.
  const auto bogus = dir.write("bogus.xra", "not an archive at all, but long enough");
  auto result = xra({"cat", bogus.string(), "zuz/a", "1"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: failed to open XRA archive " + bogus.string() +
                            "\n\nCaused by:\n    Invalid magic for format: XRA\n");
}

TEST(CatTest, ReportsADamagedEntry) {
  posecat_test::TempDir dir;
  const auto archive =
      write_archive(dir, "a.xra", {entry("zuz/a", 1, "one"), entry("zuz/a", 2, "two")});
  // Drops the last byte of the file, which belongs to the data of id 2. The archive still opens
  // and id 1 still reads, so the range is checked for the entry asked for and does not condemn the
  // whole archive.
  std::filesystem::resize_file(archive, std::filesystem::file_size(archive) - 1);
  auto good = xra({"cat", archive.string(), "zuz/a", "1"});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, "one");
  auto bad = xra({"cat", archive.string(), "zuz/a", "2"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_THAT(bad.err, HasSubstr("Error: Corruption detected: Entry range out of bounds for "
                                 "0x00000002"));
}

TEST(ArgumentsTest, ArgumentErrorsExitTwoAndHelpZero) {
  const std::string more = "\nRun with --help for more information.\n";
  // The ids probe the edges of the number format: a prefix with no digits, 4294967296, which is
  // one more than 32 bits hold, and a leading space, which is not skipped. The archives named here
  // need not exist, since parsing fails first.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } errors[] = {
      {{}, "A subcommand is required" + more},
      {{"frobnicate"}, "A subcommand is required" + more},
      {{"ls"}, "ARCHIVE is required" + more},
      {{"ls", "a.xra", "b.xra"}, "The following argument was not expected: b.xra" + more},
      {{"cat", "a.xra", "zuz/a"}, "FILE_ID is required" + more},
      {{"cat", "a.xra", "zuz/a", "0x"},
       "FILE_ID: '0x' is not a decimal or 0x-hexadecimal number" + more},
      {{"cat", "a.xra", "zuz/a", "4294967296"},
       "FILE_ID: '4294967296' is out of range (largest is 0xFFFFFFFF)" + more},
      {{"cat", "a.xra", "zuz/a", " 1"},
       "FILE_ID: ' 1' is not a decimal or 0x-hexadecimal number" + more},
      {{"verify"}, "ARCHIVE is required" + more},
      {{"pack", "out.xra"}, "MANIFEST is required" + more},
      {{"chat-poses"}, "A subcommand is required" + more},
      {{"chat-poses", "encode", "t.tsv", "e.tsv", "out", "--id", "x"},
       "--id: 'x' is not a decimal or 0x-hexadecimal number" + more},
      {{"chat-poses", "decode", "table.bin", "tokens.tsv"},
       "TOKENS_OUT requires EMOTES_OUT" + more},
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto result = xra(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  // Help wins over missing arguments: ls without an archive is an error above but exits 0 here.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"ls", "--help"}, {"chat-poses", "encode", "--help"}}) {
    auto result = xra(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.out, HasSubstr("Usage: xra"));
  }
  auto version = xra({"--version"});
  EXPECT_EQ(version.status, 0);
  // The exact version text is pinned, so this line has to change together with the version.
  EXPECT_EQ(version.out, "xra 0.1.0\n");
}

TEST(VerifyTest, ReportsIdsThatDoNotAscend) {
  posecat_test::TempDir dir;
  quellmark_dat::XraWriteOptions unsorted;
  // Keeps the records in the order given; sorted ids would leave nothing to report.
  unsorted.sort = false;
  const auto archive = write_archive(
      dir, "unsorted.xra",
      {entry("zuz/a", 9, "nine"), entry("zuz/a", 1, "one"), entry("zuz/a", 5, "five")}, unsorted);

  auto result = xra({"verify", archive.string()});
  EXPECT_EQ(result.status, 1);
  // An archive with problems gets no ok line, so standard output stays empty.
  EXPECT_EQ(result.out, "");
  const std::string a = archive.string();
  // Lookups probe the middle record first: 1 and then 5 are found, 9 is
  // missed.
  EXPECT_EQ(result.err,
            a +
                ": zuz/a:0x00000009 (index 0): lookup fails: File ID 00000009 not found in "
                "provider\n" +
                a +
                ": zuz/a:0x00000001 (index 1): file id is below the previous record's "
                "0x00000009; ids must ascend within a namespace\n" +
                "Error: verification failed: 2 problems in 1 of 1 archive\n");
}

TEST(VerifyTest, ChecksEveryArchiveAndReportsEach) {
  posecat_test::TempDir dir;
  // One entry is compressed and one is not, so the good archive covers both ways of storing data.
  const auto good = write_archive(
      dir, "good.xra", {entry("zuz/a", 1, "one", true), entry("zuz/b", 1, "uno", false)});
  quellmark_dat::XraWriteOptions keep;
  // Lets the writer accept two records with the same key.
  keep.reject_duplicates = false;
  const auto dup =
      write_archive(dir, "dup.xra", {entry("zuz/a", 4, "x"), entry("zuz/a", 4, "y")}, keep);
  const auto cut = write_archive(dir, "cut.xra", {entry("zuz/a", 1, std::string(100, 'z'), true)});
  // Takes one byte off the compressed data, so the record's range ends past the end of the file.
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 1);
  const auto missing = dir / "missing.xra";

  auto result = xra({"verify", good.string(), dup.string(), cut.string(), missing.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, good.string() + ": ok, 2 entries in 2 namespaces\n");
  EXPECT_THAT(result.err, HasSubstr(dup.string() + ": zuz/a:0x00000004 (index 1): file id "
                                                   "repeats the previous record's"));
  EXPECT_THAT(result.err, HasSubstr(dup.string() + ": zuz/a:0x00000004 (index 1): lookup finds "
                                                   "another record"));
  EXPECT_THAT(result.err, HasSubstr(cut.string() + ": zuz/a:0x00000001 (index 0): Corruption "
                                                   "detected: Entry range out of bounds"));
  EXPECT_THAT(result.err, HasSubstr(missing.string() + ": Failed to open file at " +
                                    missing.string() + ": No such file or directory"));
  // The repeated id counts twice, once for the order and once for the lookup that finds its twin;
  // the cut and the missing archive add one each. That makes 4 problems in 3 archives, the good
  // one being the fourth.
  EXPECT_THAT(result.err, HasSubstr("Error: verification failed: 4 problems in 3 of 4 archives\n"));
}

// Stored bytes far apart and out of file order, more than one read's worth:
// every problem is still reported once, in index order, and a namespace
// whose ids stop ascending late is checked by lookups without repeating
// what came before.
TEST(VerifyTest, ReportsEachProblemOnceInIndexOrder) {
  posecat_test::TempDir dir;
  using posecat_test::raw_entry;
  constexpr std::uint32_t kMany = 3000;
  std::vector<quellmark_dat::XraEntry> index;
  for (std::uint32_t i = 0; i < kMany; ++i)
    index.push_back(raw_entry("zuz/a", i, 0, 1000, 0));
  // Marks plain bytes as compressed, so reading record 1500 fails. The expected line below stops
  // before the error text, leaving its wording open.
  index[1500].flags = quellmark_dat::XraEntry::kCompressed;
  // Only the record's own field changes; the record still lies in the span of zuz/a, which covers
  // the first 3000 records.
  index[2000].namespace_ = posecat_test::ns_field("zuz/b");
  for (std::uint32_t id : {1u, 2u, 3u, 9u, 5u})
    index.push_back(raw_entry("zuz/c", id, 0, 4, 0));
  // Each span is given as label, first index and count, so zuz/c starts at index 3000 and its last
  // id, 5, sits at 3004.
  const posecat_test::RawNamespaceRecord records[] = {{posecat_test::ns_field("zuz/a"), 0, kMany},
                                                      {posecat_test::ns_field("zuz/c"), kMany, 5}};
  auto assembly =
      posecat_test::XraAssembly::standard(posecat_test::encode_namespace_block(records), index);
  // Counts down to 0 inclusive, testing before the decrement so the unsigned index never goes
  // below zero in the body. Adding the payloads backwards puts the stored bytes in the opposite
  // order to the index.
  for (std::size_t i = index.size(); i-- > 0;)
    assembly.add_payload(i, posecat_test::ByteVec(i < kMany ? 1000 : 4, 'p'));
  // Set after all payloads are in, so that the range starts where the stored bytes end and lies
  // out of bounds.
  assembly.index[2500].offset = assembly.end();
  const auto archive = dir.write("many.xra", assembly.bytes());

  auto result = xra({"verify", archive.string()});
  EXPECT_EQ(result.status, 1);
  const std::string a = archive.string();
  // The ids of zuz/a equal their indexes, so index 1500 shows as 0x000005DC, 2000 as 0x000007D0
  // and 2500 as 0x000009C4.
  const std::vector<std::string> expected = {
      a + ": zuz/a:0x000005DC (index 1500): ",
      a + ": zuz/a:0x000007D0 (index 2000): record names namespace 'zuz/b' but lies in the span "
          "of 'zuz/a'\n",
      a + ": zuz/a:0x000009C4 (index 2500): Corruption detected: Entry range out of bounds",
      a + ": zuz/c:0x00000005 (index 3004): file id is below the previous record's 0x00000009",
      "Error: verification failed: 5 problems in 1 of 1 archive\n"};
  // Each search starts after the previous match, so the lines must appear in this order and not
  // merely be present.
  std::size_t at = 0;
  for (const auto& line : expected) {
    const std::size_t found = result.err.find(line, at);
    // Has to stop the test on a miss, because the next search position is worked out from found.
    ASSERT_NE(found, std::string::npos) << line << "\nin\n" << result.err;
    at = found + line.size();
  }
  // Five lines: each problem once, with the lookup of the repeated id.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 6) << result.err;
  // The fifth problem: id 5 stands after 9, so it breaks the order and its own lookup misses too.
  // With the closing error line that makes the six line ends counted above.
  EXPECT_THAT(result.err, HasSubstr(a + ": zuz/c:0x00000005 (index 3004): lookup fails"));
}

} // namespace
} // namespace xra_test
