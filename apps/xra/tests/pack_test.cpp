/*
 * Runs the xra program's pack command on manifests written into temporary directories and checks
 * the archives that come out. Good archives are read back through ls, cat and verify and through
 * the library's own reader, so that pack is not judged by its exit status alone. Bad manifests
 * must fail with the line at fault and leave the directory as it was. The last tests cover what
 * happens to the output path: an old archive, a missing directory and the mode of a new file.
 */
#include "xra_fixture.hpp"

#include "quellmark_dat/archive.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>

namespace xra_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One manifest line together with what is expected of it. The id is kept twice, as text for the
// manifest and the cat command, and as a number for the form in which ls prints it.
struct Input {
  std::string label;
  std::string id; // as written in the manifest
  std::uint32_t id_value;
  std::string file;
  std::string contents;
  bool compress;
  bool fallback;
  std::string options;
};

// gtest builds a new fixture object for each test, so each one starts with its own directory.
class PackTest : public ::testing::Test {
protected:
  posecat_test::TempDir dir;
};

TEST_F(PackTest, EveryEntryRoundTripsThroughLsVerifyAndCat) {
  std::string big;
  // Only 97 different lines repeat through the text, so it is sure to shrink, which the size
  // comparison further down relies on.
  for (int i = 0; i < 20000; ++i)
    big += "pose " + std::to_string(i % 97) + "\n";
  std::string binary;
  // Holds each byte value once, NUL and newline among them, so a step that treated contents as
  // text would show up.
  for (int i = 0; i < 256; ++i)
    binary += static_cast<char>(i);
  // Ids out of order and in both notations: pack sorts them.
  const std::vector<Input> inputs = {
      {"zuz/portal", "0x0E000007", 0x0E000007, "table.bin", big, true, false, "level=19"},
      {"zuz/portal", "3", 3, "binary.bin", binary, false, false, "type=0x10"},
      {"zuz/notes", "0xFFFFFFFF", 0xFFFFFFFF, "empty.txt", "", false, true, ""},
      {"zuz/notes", "0", 0, "sub/hello.txt", "hello\n", true, true, ""},
      {"zuz", "7", 7, "binary.bin", binary, true, false, "type=2 level=1"},
  };
  std::filesystem::create_directory(dir / "sub");
  std::string manifest = "# namespace  id  input  compress  fallback  options\n\n";
  // The lines mix tabs with runs of spaces, end in a comment and may have no options, so the
  // parser has to cope with all of these. Two entries share binary.bin, which is simply written
  // twice with the same bytes.
  for (const auto& in : inputs) {
    dir.write(in.file, in.contents);
    manifest += in.label + "\t" + in.id + "  " + in.file + " " + (in.compress ? "yes" : "no") +
                " " + (in.fallback ? "yes" : "no") + " " + in.options + "   # note\n";
  }
  dir.write("manifest.txt", manifest);

  const auto archive = dir / "out.xra";
  auto packed = xra({"pack", archive.string(), (dir / "manifest.txt").string()});
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(packed.out, "");
  EXPECT_EQ(packed.err, "");

  auto listed = xra({"ls", "--json", archive.string()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_THAT(listed.out, HasSubstr("\"entry_count\": 5"));
  // Each start index is the sum of the counts before it: 0 for zuz, 0 + 1 = 1 for zuz/notes and 1
  // + 2 = 3 for zuz/portal. The manifest gives zuz/portal first and zuz last, so these numbers
  // hold only after sorting.
  EXPECT_THAT(listed.out,
              HasSubstr("{\"namespace\": \"zuz\", \"start_index\": 0, \"entry_count\": 1}"));
  EXPECT_THAT(listed.out, HasSubstr("{\"namespace\": \"zuz/notes\", \"start_index\": 1, "
                                    "\"entry_count\": 2}"));
  EXPECT_THAT(listed.out, HasSubstr("{\"namespace\": \"zuz/portal\", \"start_index\": 3, "
                                    "\"entry_count\": 2}"));
  for (const auto& in : inputs) {
    char id[16];
    // Pads to eight hexadecimal digits, so 3 becomes 0x00000003. That is 10 characters and the
    // final NUL, which fit in 16.
    std::snprintf(id, sizeof id, "0x%08X", in.id_value);
    SCOPED_TRACE(in.label + " " + id);
    EXPECT_THAT(listed.out,
                HasSubstr("\"namespace\": \"" + in.label + "\", \"file_id\": \"" + id + "\""));
    // The id is passed as the manifest has it, so cat must take decimal and hexadecimal too. The
    // bytes must match whether or not the entry is compressed, and for the empty file as well.
    auto cat = xra({"cat", archive.string(), in.label, in.id});
    ASSERT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.out, in.contents);
  }

  // Sorted by namespace bytes, then id; flags as given.
  auto reader = quellmark_dat::XraReader::open(archive);
  ASSERT_TRUE(reader.has_value());
  auto table = reader->find_entry_in_namespace("zuz/portal", 0x0E000007);
  ASSERT_TRUE(table.has_value());
  EXPECT_TRUE(table->compressed());
  EXPECT_FALSE(table->fallback());
  // The flag alone would not prove that anything was compressed, so the stored size must be
  // smaller too.
  EXPECT_LT(table->comp_size, table->size);
  auto hello = reader->find_entry_in_namespace("zuz/notes", 0);
  ASSERT_TRUE(hello.has_value());
  EXPECT_TRUE(hello->compressed());
  EXPECT_TRUE(hello->fallback());
  auto typed = reader->find_entry_in_namespace("zuz/portal", 3);
  ASSERT_TRUE(typed.has_value());
  // The option was written as "type=0x10", so its value is read as hexadecimal here: 16, not 10.
  EXPECT_EQ(typed->type_id, 0x10u);
  EXPECT_FALSE(typed->compressed());

  auto verified = xra({"verify", archive.string()});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out, archive.string() + ": ok, 5 entries in 3 namespaces\n");
  EXPECT_EQ(verified.err, "");
}

TEST_F(PackTest, ListsAnUncompressedArchiveAsText) {
  dir.write("a.txt", "abc");
  // The entries are given in reverse of their sorted order: zuz/b has to come first in the
  // listing.
  dir.write("manifest.txt", "zuz/notes 0x2A a.txt no yes type=5\nzuz/b 1 a.txt no no\n");
  const auto archive = dir / "small.xra";
  ASSERT_EQ(xra({"pack", archive.string(), (dir / "manifest.txt").string()}).status, 0);

  // Without compression each number in the listing can be worked out by hand. The index begins at
  // 24 + 4 + 80 = 108, and the metadata size is 4 + 80 = 84. The index takes 120 bytes, so the
  // first payload lies at 228, the second at 228 + 3 = 231, and the file ends at 231 + 3 = 234. A
  // change to the format's layout has to be carried through all of these.
  auto listed = xra({"ls", archive.string()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // Header 24 + metadata 4 + 2 * 40 + index 2 * 60: payloads from 228.
  EXPECT_EQ(listed.out, "archive: " + archive.string() +
                            "\n"
                            "version: 2\n"
                            "entries: 2\n"
                            "index offset: 108\n"
                            "metadata size: 84\n"
                            "file length: 234\n"
                            "namespaces: 2\n"
                            "  zuz/b      1 entry\n"
                            "  zuz/notes  1 entry\n"
                            "  namespace  file id           type        offset        size      "
                            "stored  flags\n"
                            "  zuz/b      0x00000001           0           228           3       "
                            "    3  -\n"
                            "  zuz/notes  0x0000002A           5           231           3       "
                            "    3  fallback\n");
}

TEST_F(PackTest, AnEmptyManifestMakesAnArchiveWithoutNamespaces) {
  dir.write("manifest.txt", "# nothing yet\n");
  const auto archive = dir / "empty.xra";
  ASSERT_EQ(xra({"pack", archive.string(), (dir / "manifest.txt").string()}).status, 0);
  // Just the 24 bytes of the header: with no namespaces, not even the 4 bytes that precede the
  // namespace records in the listing above are written.
  EXPECT_EQ(read_bytes(archive).size(), 24u);
  auto listed = xra({"ls", "--json", archive.string()});
  ASSERT_EQ(listed.status, 0);
  EXPECT_THAT(listed.out, HasSubstr("\"namespaces\": [],\n  \"entries\": []\n}\n"));
}

// The message begins with the line number and is compared as a prefix. Where it ends in a newline,
// the first line of the report is fixed in full. Where it stops earlier, as after "cannot read
// input file ", the rest is left open.
struct BadManifest {
  const char* name;
  std::string manifest;
  std::string message; // after "Error: {manifest}:"
};

// Keeps test listings readable: the case name instead of a byte dump.
void PrintTo(const BadManifest& bad, std::ostream* os) {
  *os << bad.name;
}

// Takes its directory inside the test and not as a member, since a single test body serves all the
// manifests.
class PackRejectsTest : public ::testing::TestWithParam<BadManifest> {};

// The files a.txt and adir are there for each case, so a manifest fails for its own mistake and
// not for want of an input.
TEST_P(PackRejectsTest, NamesTheLineAndLeavesNoOutput) {
  posecat_test::TempDir dir;
  dir.write("a.txt", "abc");
  std::filesystem::create_directory(dir / "adir");
  const auto manifest = dir.write("manifest.txt", GetParam().manifest);
  // Taken after the manifest is written and before pack runs, so any new name afterwards comes
  // from pack.
  const auto before = names_in(dir.path());

  auto result = xra({"pack", (dir / "out.xra").string(), manifest.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, StartsWith("Error: " + manifest.string() + ":" + GetParam().message));
  EXPECT_EQ(names_in(dir.path()), before) << "no output, no temporary file";
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, PackRejectsTest,
    ::testing::Values(
        BadManifest{"DuplicateKey", "zuz/a 1 a.txt no no\n# comment\nzuz/a 0x1 a.txt yes no\n",
                    "3: duplicate key zuz/a:0x00000001 (first given on line 1)\n"},
        BadManifest{"LabelTooLong",
                    "zuz/a 1 a.txt no no\n" + std::string(33, 'n') + " 1 a.txt no no\n",
                    "2: Invalid namespace: namespace label '" + std::string(33, 'n') +
                        "' exceeds 32 bytes\n"},
        BadManifest{"LabelWithNulByte", std::string("zu\0z 1 a.txt no no\n", 19),
                    // Shown escaped: a raw NUL would cut the report short.
                    "1: Invalid namespace: namespace label 'zu\\x00z' contains a NUL byte\n"},
        BadManifest{"LabelNotUtf8", "zuz/\xC3( 1 a.txt no no\n",
                    "1: Invalid namespace: namespace bytes are not valid UTF-8: invalid utf-8 "
                    "sequence of 1 bytes from index 4\n"},
        BadManifest{"MissingInput", "zuz/a 1 a.txt no no\nzuz/a 2 missing.bin no no\n",
                    "2: cannot read input file "},
        BadManifest{"DirectoryAsInput", "zuz/a 1 adir no no\n", "1: cannot read input file "},
        BadManifest{"IdOutOfRange", "zuz/a 4294967296 a.txt no no\n",
                    "1: file id '4294967296' is out of range (largest is 0xFFFFFFFF)\n"},
        BadManifest{"HexIdOutOfRange", "zuz/a 0x100000000 a.txt no no\n",
                    "1: file id '0x100000000' is out of range (largest is 0xFFFFFFFF)\n"},
        BadManifest{"IdNotANumber", "zuz/a -1 a.txt no no\n",
                    "1: file id '-1' is not a decimal or 0x-hexadecimal number\n"},
        BadManifest{"TooFewFields", "\n\nzuz/a 1 a.txt no\n",
                    "3: expected at least 5 fields (namespace, file id, input, compress, "
                    "fallback), found 4\n"},
        BadManifest{"BadFlag", "zuz/a 1 a.txt no maybe\n",
                    "1: fallback must be yes or no, found 'maybe'\n"},
        BadManifest{"UnknownOption", "zuz/a 1 a.txt yes no speed=9\n",
                    "1: unknown option 'speed=9' (expected level=N or type=ID)\n"},
        BadManifest{"LevelOutOfRange", "zuz/a 1 a.txt yes no level=99\n",
                    "1: zstd level in 'level=99' must be an integer from "},
        BadManifest{"LevelWithoutCompression", "zuz/a 1 a.txt no no level=3\n",
                    "1: a zstd level is given for an entry stored uncompressed\n"},
        // A path would end at the NUL and pack a.txt.
        BadManifest{"InputWithNulByte", std::string("zuz/a 1 a.txt\0junk no no\n", 25),
                    "1: input file name 'a.txt\\x00junk' contains a NUL byte\n"},
        BadManifest{"TypeGivenTwice", "zuz/a 1 a.txt no no type=1 type=2\n",
                    "1: option 'type=2' is given twice (first as 'type=1')\n"},
        BadManifest{"LevelGivenTwice", "zuz/a 1 a.txt yes no level=1 type=3 level=22\n",
                    "1: option 'level=22' is given twice (first as 'level=1')\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Fixes the whole report, cause included, where the table above checks only its start. The path in
// it shows that a relative input name is looked up beside the manifest.
TEST(PackTest2, MissingInputNamesTheSystemError) {
  posecat_test::TempDir dir;
  const auto manifest = dir.write("m.txt", "zuz/a 1 nope.bin no no\n");
  auto result = xra({"pack", (dir / "out.xra").string(), manifest.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: " + manifest.string() + ":1: cannot read input file " +
                            (dir / "nope.bin").string() +
                            "\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

TEST(PackTest2, AFailedPackKeepsTheOldArchive) {
  posecat_test::TempDir dir;
  dir.write("a.txt", "abc");
  const auto output = dir.write("out.xra", "old contents");
  // The first line is good and the second repeats its key, so pack fails with one valid entry
  // already given.
  const auto manifest = dir.write("m.txt", "zuz/a 1 a.txt no no\nzuz/a 1 a.txt no no\n");
  EXPECT_EQ(xra({"pack", output.string(), manifest.string()}).status, 1);
  EXPECT_EQ(read_text(output), "old contents");

  // The same output path with the bad line gone must now be replaced. This shows that the old
  // contents survived above because of the failure, not because pack never overwrites.
  dir.write("m.txt", "zuz/a 1 a.txt no no\n");
  ASSERT_EQ(xra({"pack", output.string(), manifest.string()}).status, 0);
  EXPECT_NE(read_text(output), "old contents");
  // The exact list of names also rules out a temporary file left by either run.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt", "m.txt", "out.xra"}));
}

TEST(PackTest2, AnUnwritableOutputFailsCleanly) {
  posecat_test::TempDir dir;
  dir.write("a.txt", "abc");
  const auto manifest = dir.write("m.txt", "zuz/a 1 a.txt no no\n");
  auto result = xra({"pack", (dir / "no-such-dir" / "out.xra").string(), manifest.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, StartsWith("Error: could not write " +
                                     (dir / "no-such-dir" / "out.xra").string() + "\n"));
  // The step that fails is creating the temporary file, as it is made in the output's directory,
  // and that directory does not exist.
  EXPECT_THAT(result.err, HasSubstr("cannot create a temporary file: No such file or directory"));
}

// The umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
// 022 the expected mode is 0666 & ~022 = 0644.
TEST(PackTest2, PacksWithTheModeOfANewFile) {
  posecat_test::TempDir dir;
  dir.write("a.txt", "abc");
  const auto manifest = dir.write("m.txt", "zuz/a 1 a.txt no no\n");
  ASSERT_EQ(xra({"pack", (dir / "out.xra").string(), manifest.string()}).status, 0);
  // mkstemp's private 0600 would make archives unreadable to others.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const auto perms = std::filesystem::status(dir / "out.xra").permissions();
  EXPECT_EQ(static_cast<unsigned>(perms), 0666u & ~static_cast<unsigned>(mask));
}

} // namespace
} // namespace xra_test
