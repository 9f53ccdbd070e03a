/*
 * Runs xra extract on archives built in temporary directories and checks the exit status, the
 * exact messages and the files on disk. The main path is a round trip: build an archive, extract
 * it, pack the manifest that extract wrote, and let diff compare the result with the source.
 * Around it stand labels that must be escaped to become paths, archives that extract refuses, and
 * output directories that already hold files or links. Failing runs are also judged by what they
 * leave behind, because a rerun without --force depends on it.
 */
#include "content_fixture.hpp"

#include "support/xra_bytes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>

namespace xra_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Every path below `root`, relative, sorted; links are listed, not followed.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    paths.push_back(fs::relative(e.path(), root).string());
  }
  // Directory iteration has no defined order; sorting lets the result be compared with a literal
  // list.
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(ExtractTest, WritesEveryEntryAndAManifestPackRebuildsFrom) {
  posecat_test::TempDir dir;
  // About 44 kB of rows for the compressed entry. The others cover both ends of the id range, 0
  // and 0xFFFFFFFF, empty content with and without compression, and the largest type value.
  std::string big;
  for (int i = 0; i < 5000; ++i)
    big += "row " + std::to_string(i) + "\n";
  const auto archive =
      write_archive(dir, "in.xra",
                    {entry("zuz/portal", 0x0E000007, big, true, false, 7),
                     entry("zuz/portal", 3, "plain", false, true, 0xFFFFFFFF),
                     entry("zuz", 0xFFFFFFFF, "", true, true), entry("zuz/notes", 0, "", false)});

  auto extracted = xra({"extract", archive.string(), (dir / "out").string()});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(extracted.out, "");
  EXPECT_EQ(extracted.err, "");
  // The list holds directories as well as files. File names are the id as 0x and eight upper-case
  // hex digits.
  EXPECT_EQ(tree(dir / "out"),
            (std::vector<std::string>{"manifest", "zuz", "zuz/0xFFFFFFFF", "zuz/notes",
                                      "zuz/notes/0x00000000", "zuz/portal", "zuz/portal/0x00000003",
                                      "zuz/portal/0x0E000007"}));
  EXPECT_EQ(read_text(dir / "out/zuz/portal/0x0E000007"), big);
  EXPECT_EQ(read_text(dir / "out/zuz/portal/0x00000003"), "plain");
  // Pins the manifest byte for byte. Fields are separated by tabs, and lines go by namespace and
  // then by ascending id, although 0x0E000007 was given before 3 above. The type is written
  // without leading zeros.
  EXPECT_EQ(read_text(dir / "out/manifest"),
            "# Written by xra extract.\n"
            "# namespace\tfile id\tinput\tcompress\tfallback\toptions\n"
            "zuz\t0xFFFFFFFF\tzuz/0xFFFFFFFF\tyes\tyes\ttype=0x0\n"
            "zuz/notes\t0x00000000\tzuz/notes/0x00000000\tno\tno\ttype=0x0\n"
            "zuz/portal\t0x00000003\tzuz/portal/0x00000003\tno\tyes\ttype=0xFFFFFFFF\n"
            "zuz/portal\t0x0E000007\tzuz/portal/0x0E000007\tyes\tno\ttype=0x7\n");

  // The manifest names its inputs by relative path, and pack finds them although nothing here
  // changes into out: they are resolved from the manifest's own directory.
  const auto rebuilt = dir / "rebuilt.xra";
  auto packed = xra({"pack", rebuilt.string(), (dir / "out/manifest").string()});
  ASSERT_EQ(packed.status, 0) << packed.err;
  // Status 0 and no output mean that diff found no difference between source and rebuilt archive.
  auto compared = xra({"diff", archive.string(), rebuilt.string()});
  EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
  EXPECT_EQ(compared.out, "");
}

TEST(ExtractTest, OneNamespaceOnly) {
  posecat_test::TempDir dir;
  const auto archive =
      write_archive(dir, "in.xra", {entry("zuz/portal", 1, "a"), entry("zuz/notes", 2, "b")});
  auto extracted =
      xra({"extract", "--namespace", "zuz/notes", archive.string(), (dir / "out").string()});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  // No zuz/portal here: directories are made just for the namespace asked for.
  EXPECT_EQ(tree(dir / "out"),
            (std::vector<std::string>{"manifest", "zuz", "zuz/notes", "zuz/notes/0x00000002"}));

  auto missing =
      xra({"extract", "--namespace", "zuz/nope", archive.string(), (dir / "out2").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: " + archive.string() + " has no namespace zuz/nope\n");
  // An unknown namespace is refused before the output directory is created.
  EXPECT_FALSE(fs::exists(dir / "out2"));
}

// One label and the path it must map to. The name becomes part of the test's name, so GoogleTest
// needs it unique and made of letters, digits or underscores.
struct HostileLabel {
  const char* name;
  std::string label;
  std::string file; // where entry 1 of the label lands, below the directory
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// HostileLabel. Printing the name alone keeps the control bytes of some labels out of the test
// output.
void PrintTo(const HostileLabel& c, std::ostream* os) {
  *os << c.name;
}

class ExtractHostileLabelTest : public ::testing::TestWithParam<HostileLabel> {};

// Each label lands inside the directory, beside an ordinary namespace and
// the entry-file shape it could be confused with, and comes back through
// pack unchanged.
TEST_P(ExtractHostileLabelTest, StaysInsideAndRoundTrips) {
  posecat_test::TempDir dir;
  const auto& c = GetParam();
  // Unescaped, two of these labels would clash with files. Entry 1 of "a" is the file
  // a/0x00000001, which the third label would need as a directory; the label "manifest" would need
  // a directory where extract writes its manifest. Escaping the first character, 0 as %30 and m as
  // %6D, keeps them apart.
  const auto archive =
      write_archive(dir, "in.xra",
                    {entry(c.label, 1, "hostile"), entry("a", 1, "plain a"),
                     entry("a/0x00000001", 2, "shaped"), entry("manifest", 3, "named")});
  // The extra level catches labels that climb. Unescaped, ".." would land in box and "x/../../.."
  // one higher, in dir; the two name lists below would show either one.
  fs::create_directory(dir / "box");
  const auto out = dir / "box" / "out";

  auto extracted = xra({"extract", archive.string(), out.string()});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  // Must run before the rebuild, which adds rebuilt.xra to dir.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"box", "in.xra"}));
  EXPECT_EQ(names_in(dir / "box"), (std::vector<std::string>{"out"}));
  EXPECT_EQ(read_text(out / c.file), "hostile");
  EXPECT_EQ(read_text(out / "a/0x00000001"), "plain a");
  EXPECT_EQ(read_text(out / "a/%30x00000001/0x00000002"), "shaped");
  EXPECT_EQ(read_text(out / "%6Danifest/0x00000003"), "named");

  const auto rebuilt = dir / "rebuilt.xra";
  auto packed = xra({"pack", rebuilt.string(), (out / "manifest").string()});
  ASSERT_EQ(packed.status, 0) << packed.err;
  auto compared = xra({"diff", archive.string(), rebuilt.string()});
  EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
}

// The expected paths follow these rules. Labels split at each slash, and an empty component
// becomes a lone %, so "//" gives %/%/%. Control bytes and % become % and two hex digits; the
// components . and .. have each dot escaped, while 31 dots pass unchanged. A component that begins
// like an entry file, 0x and eight upper-case digits, has its 0 escaped even with text after it;
// lower-case digits do not count. The name manifest is escaped at the top level alone, so
// b/manifest stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Labels, ExtractHostileLabelTest,
    ::testing::Values(
        HostileLabel{"DotDot", "..", "%2E%2E/0x00000001"},
        HostileLabel{"Dot", ".", "%2E/0x00000001"},
        HostileLabel{"ClimbsOut", "x/../../..", "x/%2E%2E/%2E%2E/%2E%2E/0x00000001"},
        HostileLabel{"LeadingSlash", "/etc", "%/etc/0x00000001"},
        HostileLabel{"OnlySlashes", "//", "%/%/%/0x00000001"},
        HostileLabel{"EmptyComponents", "b//c/", "b/%/c/%/0x00000001"},
        HostileLabel{"ControlBytes", "b\x01\x1b[31m\x7f", "b%01%1B[31m%7F/0x00000001"},
        HostileLabel{"Percent", "%41/%", "%2541/%25/0x00000001"},
        HostileLabel{"EntryFileShape", "0xDEADBEEF", "%30xDEADBEEF/0x00000001"},
        HostileLabel{"StartsLikeAnEntryFile", "a/0x00000001.copies",
                     "a/%30x00000001.copies/0x00000001"},
        HostileLabel{"LowerCaseIdIsNotAnEntryFile", "0xdeadbeef", "0xdeadbeef/0x00000001"},
        HostileLabel{"ManifestBelowTheTop", "b/manifest", "b/manifest/0x00000001"},
        HostileLabel{"Utf8", "zuz/caf\xC3\xA9", "zuz/caf\xC3\xA9/0x00000001"},
        HostileLabel{"Space", "zuz/a b", "zuz/a b/0x00000001"},
        HostileLabel{"Tab", "a\tb", "a%09b/0x00000001"},
        HostileLabel{"CarriageReturn", "a\r", "a%0D/0x00000001"},
        HostileLabel{"LineFeed", "a\nb", "a%0Ab/0x00000001"},
        HostileLabel{"CommentStart", "#zuz", "#zuz/0x00000001"},
        HostileLabel{"Backslashes", "\\a\\", "\\a\\/0x00000001"},
        HostileLabel{"LongestLabel", std::string(31, '.') + "/",
                     std::string(31, '.') + "/%/0x00000001"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ExtractTest, FlagBitsAManifestCannotHoldAreAnError) {
  posecat_test::TempDir dir;
  using posecat_test::XraAssembly;
  // Assembled by hand to set the flags freely. 0x06 is 0x04, which a manifest can express as
  // fallback, plus 0x02, for which it has no column.
  const posecat_test::RawNamespaceRecord record{posecat_test::ns_field("zuz"), 0, 1};
  auto assembly = XraAssembly::standard(posecat_test::encode_namespace_block({&record, 1}),
                                        {posecat_test::raw_entry("zuz", 5, 0, 1, 1, 0x06)});
  // Gives the entry its one stored byte, so the flags are what extract objects to.
  assembly.add_payload(0, {'x'});
  const auto archive = dir.write("odd.xra", assembly.bytes());
  auto extracted = xra({"extract", archive.string(), (dir / "out").string()});
  EXPECT_EQ(extracted.status, 1);
  EXPECT_EQ(extracted.err,
            "Error: cannot extract " + archive.string() +
                ": the manifest cannot carry it\n\nCaused by:\n    entry zuz:0x00000005 has flags "
                "0x06; a manifest carries only compressed (0x01) and fallback (0x04)\n");
  // The refusal comes before anything is written, the output directory included.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(ExtractTest, IdsOutOfOrderAreAnError) {
  posecat_test::TempDir dir;
  // Index 1 in the message counts from 0: it is the second entry, whose id 2 comes after 4.
  const std::uint32_t ids[] = {4, 2};
  const auto archive = dir.write("unsorted.xra", posecat_test::archive_with_ids("zuz", ids));
  auto extracted = xra({"extract", archive.string(), (dir / "out").string()});
  EXPECT_EQ(extracted.status, 1);
  EXPECT_THAT(extracted.err, HasSubstr("entry zuz:0x00000002 at index 1 does not follow "
                                       "0x00000004 in ascending order (see xra verify)\n"));
}

class ExtractIntoExistingTest : public ::testing::Test {
protected:
  // The output directory exists before each run. The file outside.txt lies beside it as a link
  // target, so a write that goes through a link would change its text.
  ExtractIntoExistingTest() {
    archive = write_archive(dir, "in.xra", {entry("zuz/portal", 7, "new"), entry("zz", 1, "z")});
    out = dir / "out";
    fs::create_directory(out);
    dir.write("outside.txt", "keep me");
  }
  posecat_test::TempDir dir;
  fs::path archive;
  fs::path out;
};

TEST_F(ExtractIntoExistingTest, AnExistingFileIsKeptWithoutForceAndReplacedWithIt) {
  fs::create_directories(out / "zuz/portal");
  dir.write("out/zuz/portal/0x00000007", "old");
  auto refused = xra({"extract", archive.string(), out.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: " + (out / "zuz/portal/0x00000007").string() +
                             " already exists; use --force to replace it\n");
  EXPECT_EQ(read_text(out / "zuz/portal/0x00000007"), "old");
  EXPECT_FALSE(fs::exists(out / "manifest")) << "a manifest only for a complete extraction";
  // The entry of zz must not be there either: a refused run leaves the directory as it found it.
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"zuz"})) << "no temporary file left";

  auto forced = xra({"extract", "--force", archive.string(), out.string()});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(read_text(out / "zuz/portal/0x00000007"), "new");
}

TEST_F(ExtractIntoExistingTest, AnExistingManifestStopsTheRunBeforeAnyEntry) {
  dir.write("out/manifest", "mine");
  auto refused = xra({"extract", archive.string(), out.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: " + (out / "manifest").string() +
                             " already exists; use --force to replace it\n");
  // Any extracted entry would have added zuz or zz here, so the manifest is checked first, even
  // though it is written just for a complete extraction.
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"manifest"}));
  EXPECT_EQ(read_text(out / "manifest"), "mine");
}

TEST_F(ExtractIntoExistingTest, NeverFollowsADirectoryLink) {
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", out / "zuz");
  // Unlike a link in the place of a file, a link in the place of a directory is refused with
  // --force too.
  for (const bool force : {false, true}) {
    std::vector<std::string> args = {"extract", archive.string(), out.string()};
    if (force) args.push_back("--force");
    auto refused = xra(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Error: " + (out / "zuz").string() +
                               " is a symbolic link; extract never follows links inside the "
                               "directory\n");
    // Had the link been followed, portal/0x00000007 would have appeared in here.
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  }
}

TEST_F(ExtractIntoExistingTest, AFileLinkIsReplacedOnlyWithForceAndItsTargetKept) {
  fs::create_directories(out / "zuz/portal");
  fs::create_symlink(dir / "outside.txt", out / "zuz/portal/0x00000007");
  // The manifest's place gets a link as well, since it is written apart from the entries and needs
  // the same protection.
  fs::create_symlink(dir / "outside.txt", out / "manifest");
  auto refused = xra({"extract", archive.string(), out.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr(" already exists; use --force to replace it\n"));

  auto forced = xra({"extract", "--force", archive.string(), out.string()});
  ASSERT_EQ(forced.status, 0) << forced.err;
  // Reading "new" back is not enough, because writing through the link would give that too. The
  // link must have become a plain file and its target must keep its text.
  EXPECT_FALSE(fs::is_symlink(out / "zuz/portal/0x00000007"));
  EXPECT_FALSE(fs::is_symlink(out / "manifest"));
  EXPECT_EQ(read_text(out / "zuz/portal/0x00000007"), "new");
  EXPECT_EQ(read_text(dir / "outside.txt"), "keep me");
}

TEST_F(ExtractIntoExistingTest, AFileWhereADirectoryBelongsIsAnError) {
  // The label zuz/portal needs zuz as a directory. The system's own error is passed on as the
  // cause.
  dir.write("out/zuz", "a file");
  auto refused = xra({"extract", archive.string(), out.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: could not open directory " + (out / "zuz").string() +
                             "\n\nCaused by:\n    Not a directory (os error 20)\n");
}

// A write that fails part way (the file size limit stands in for a full
// disk) leaves nothing the run created, so the same command can run again.
TEST(ExtractErrorsTest, AFailedWriteLeavesNoPartialFileAndARerunSucceeds) {
  posecat_test::TempDir dir;
  // Bytes vary with their position, beginning 00, DD, BB, so a file that is cut short or left as
  // zeros does not compare equal. The product passes the range of a 32-bit int near the end;
  // size_t keeps the arithmetic unsigned.
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>((i * 7919) >> 3);
  const auto archive = write_archive(
      dir, "in.xra", {entry("a", 1, "small"), entry("b/c", 3, big), entry("d", 4, "after")});
  // The second case extracts into a directory with content. Here b exists already and b/c does
  // not, so cleaning up must remove b/c and stop at b.
  fs::create_directories(dir / "kept/b");
  dir.write("kept/old.txt", "mine");

  for (const char* name : {"new", "kept"}) {
    SCOPED_TRACE(name);
    const auto out = dir / name;
    // 16 blocks of 512 bytes: the large entry cannot be written in full.
    const auto failed = posecat_test::run_process(
        "/bin/sh", {"-c", R"(ulimit -f 16 && exec "$0" extract "$1" "$2")", XRA_EXE,
                    archive.string(), out.string()});
    // Going over the file size limit raises SIGXFSZ, which kills a process by default. Signal 0
    // and the "File too large" message show that xra lives on to clean up and report.
    EXPECT_EQ(failed.signal, 0);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "Error: could not write " + (out / "b/c/0x00000003").string() +
                              "\n\nCaused by:\n    File too large (os error 27)\n");
    if (std::string(name) == "new") {
      EXPECT_FALSE(fs::exists(out)) << "the directory the run created is removed";
    } else {
      // Neither a nor b/c remains, so the removal covers finished entries and new directories as
      // well as the file that failed.
      EXPECT_EQ(tree(out), (std::vector<std::string>{"b", "old.txt"}));
      EXPECT_EQ(read_text(out / "old.txt"), "mine");
    }

    // Runs without --force, so a leftover file would stop it with "already exists". The limit was
    // set in the child shell and does not apply here.
    auto rerun = xra({"extract", archive.string(), out.string()});
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(read_text(out / "b/c/0x00000003"), big);
    EXPECT_EQ(read_text(out / "a/0x00000001"), "small");
    EXPECT_TRUE(fs::exists(out / "manifest"));
  }
}

TEST(ExtractErrorsTest, ReportsLikeTheOtherCommands) {
  posecat_test::TempDir dir;
  const auto archive = write_archive(dir, "in.xra", {entry("a", 1, "a")});
  // Two causes are numbered 0 and 1; a single cause, as in the next check, has no number.
  auto missing = xra({"extract", (dir / "nope.xra").string(), (dir / "out").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: failed to open XRA archive " + (dir / "nope.xra").string() +
                             "\n\nCaused by:\n    0: Failed to open file at " +
                             (dir / "nope.xra").string() +
                             ": No such file or directory (os error 2)\n    1: No such file or "
                             "directory (os error 2)\n");

  // Extract creates the last directory of the path but not its parents, and here no/such is
  // absent.
  auto no_parent = xra({"extract", archive.string(), (dir / "no/such/dir").string()});
  EXPECT_EQ(no_parent.status, 1);
  EXPECT_EQ(no_parent.err, "Error: could not create directory " + (dir / "no/such/dir").string() +
                               "\n\nCaused by:\n    No such file or directory (os error 2)\n");

  auto usage = xra({"extract", archive.string()});
  // Wrong usage ends with 2, a failed run with 1.
  EXPECT_EQ(usage.status, 2);
  EXPECT_THAT(usage.err, HasSubstr("DIR is required"));
}

TEST(ExtractErrorsTest, AnUnreadableEntryNamesItsKey) {
  posecat_test::TempDir dir;
  using posecat_test::XraAssembly;
  const posecat_test::RawNamespaceRecord record{posecat_test::ns_field("zuz"), 0, 1};
  // Stored bytes past the end of the file.
  auto assembly = XraAssembly::standard(posecat_test::encode_namespace_block({&record, 1}),
                                        {posecat_test::raw_entry("zuz", 9, 1000, 4, 4)});
  const auto archive = dir.write("short.xra", assembly.bytes());
  // The archive opens without complaint; the bad range comes up when the entry is read, so the
  // message can name its key.
  auto extracted = xra({"extract", archive.string(), (dir / "out").string()});
  EXPECT_EQ(extracted.status, 1);
  EXPECT_THAT(extracted.err, ::testing::StartsWith("Error: failed to read zuz:0x00000009\n\n"
                                                   "Caused by:\n    Corruption detected: Entry "
                                                   "range out of bounds for 0x00000009"));
  // A manifest would claim a complete extraction, so none may exist after an entry fails.
  EXPECT_FALSE(fs::exists(dir / "out/manifest"));
}

} // namespace
} // namespace xra_test
