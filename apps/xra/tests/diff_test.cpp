/*
 * Runs the diff command on archives and directories built in temporary directories and checks exit
 * status, stdout and stderr. Status 0 means alike, 1 means differences and 2 means trouble. A
 * table of variations on base_entries() covers the text report; separate tests cover JSON, stored
 * comparison, errors, large inputs and mounted directories. One test bypasses the command and
 * hands walk_view_diff a receiver of its own. Expected reports run by namespace and then by file
 * id, whatever order the entries were listed in.
 */
#include "content_fixture.hpp"
#include "stack/diff_view.hpp"

#include "support/xra_bytes.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <random>

namespace xra_test {
namespace {

namespace fs = std::filesystem;
using quellmark_dat::XraWriteEntry;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Makes n repeatable lowercase letters: position i takes letter (seed + i * 7 + i / 13) % 26,
// counted from a. Seed 1 starts with b (1) and i (8), seed 2 with c and j. Raising the seed by one
// shifts the letter at every position, so the two texts have equal length but differ throughout.
std::string text_of(std::size_t n, char seed) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i)
    text += static_cast<char>('a' + (static_cast<std::size_t>(seed) + i * 7 + i / 13) % 26);
  return text;
}

const std::string kLong = text_of(4000, 1);

// The shared starting archive. Tests pick its entries by position: 0 is zuz/portal:0x0E000007, 1
// is zuz/portal:2, 2 is zuz/notes:1 and 3 is zz:9, so reordering this list changes what with() and
// without() edit. Entries 1 and 2 are uncompressed, which lets the JSON test spell out their
// stored sizes.
std::vector<XraWriteEntry> base_entries() {
  return {entry("zuz/portal", 0x0E000007, kLong, true, false, 0, 3),
          entry("zuz/portal", 2, "two", false, false, 1), entry("zuz/notes", 1, "note"),
          entry("zz", 9, "nine", true, true)};
}

struct DiffCase {
  // Also becomes part of the generated test name, so it must be unique in the suite and
  // alphanumeric.
  const char* name;
  std::vector<XraWriteEntry> changed; // replaces base_entries()
  std::vector<std::string> args;      // extra options
  int status;
  std::string out;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of DiffCase.
// Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const DiffCase& c, std::ostream* os) {
  *os << c.name;
}

class DiffArchivesTest : public ::testing::TestWithParam<DiffCase> {};

// Compares the whole of stdout, so an extra or misplaced line fails as well as a missing one.
// Stderr must stay empty even when differences make the status 1.
TEST_P(DiffArchivesTest, ReportsEachKeyAndExitsAsDiff) {
  posecat_test::TempDir dir;
  const auto old_path = write_archive(dir, "old.xra", base_entries());
  const auto new_path = write_archive(dir, "new.xra", GetParam().changed);
  std::vector<std::string> args = {"diff", old_path.string(), new_path.string()};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  auto result = xra(args);
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_EQ(result.out, GetParam().out);
  EXPECT_EQ(result.err, "");
}

// Works on its own copy of the list and returns it. The position must be below the list's size, as
// operator[] does not check it.
std::vector<XraWriteEntry> with(std::vector<XraWriteEntry> entries, std::size_t at,
                                XraWriteEntry replacement) {
  entries[at] = std::move(replacement);
  return entries;
}

// Entries after the removed position move down by one, which matters when the result is passed on
// to with(). The position must name an existing entry.
std::vector<XraWriteEntry> without(std::vector<XraWriteEntry> entries, std::size_t at) {
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));
  return entries;
}

// A changed line names what differs in the order size, flags, type, contents, and a lone dash
// stands for no flags. In the last case zuz/portal:2 goes from two to TWO: the length stays 3, so
// contents is listed without a size, and the unchanged zz:9 is not listed at all. Recompressing at
// level 19 decodes to the same text and so reports nothing.
INSTANTIATE_TEST_SUITE_P(
    Changes, DiffArchivesTest,
    ::testing::Values(
        DiffCase{"Identical", base_entries(), {}, 0, ""},
        DiffCase{
            "RecompressedIsNoChange",
            with(base_entries(), 0, entry("zuz/portal", 0x0E000007, kLong, true, false, 0, 19)),
            {},
            0,
            ""},
        DiffCase{"Removed", without(base_entries(), 2), {}, 1, "removed zuz/notes:0x00000001\n"},
        DiffCase{"Added",
                 [] {
                   auto e = base_entries();
                   // Appended last but reported first: id 0 sorts ahead of the other keys of its
                   // namespace. The zzz entry is empty and must still count as added.
                   e.push_back(entry("zuz/notes", 0, "zero"));
                   e.push_back(entry("zzz", 1, ""));
                   return e;
                 }(),
                 {},
                 1,
                 "added zuz/notes:0x00000000\nadded zzz:0x00000001\n"},
        DiffCase{"SizeAndContents",
                 with(base_entries(), 1, entry("zuz/portal", 2, "twos", false, false, 1)),
                 {},
                 1,
                 "changed zuz/portal:0x00000002: size 3 -> 4, contents\n"},
        DiffCase{"ContentsOfTheSameSize",
                 with(base_entries(), 0, entry("zuz/portal", 0x0E000007, text_of(4000, 2), true)),
                 {},
                 1,
                 "changed zuz/portal:0x0E000007: contents\n"},
        DiffCase{"CompressionIsAFlag",
                 with(base_entries(), 1, entry("zuz/portal", 2, "two", true, false, 1)),
                 {},
                 1,
                 "changed zuz/portal:0x00000002: flags - -> compressed\n"},
        DiffCase{"FallbackAndType",
                 with(base_entries(), 3, entry("zz", 9, "nine", true, false, 5)),
                 {},
                 1,
                 "changed zz:0x00000009: flags compressed,fallback -> compressed, type 0x0 -> "
                 "0x5\n"},
        DiffCase{"Everything",
                 {entry("zuz/portal", 2, "TWO", true, true, 3), entry("zuz/portal", 3, "three"),
                  entry("zz", 9, "nine", true, true)},
                 {},
                 1,
                 "removed zuz/notes:0x00000001\n"
                 "changed zuz/portal:0x00000002: flags - -> compressed,fallback, type 0x1 -> 0x3, "
                 "contents\n"
                 "added zuz/portal:0x00000003\n"
                 "removed zuz/portal:0x0E000007\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Level 3 and level 19 pack the same text, which the table above expects to be no change. With
// --stored the packed bytes are compared instead, so the same pair must exit with 1.
TEST(DiffTest, StoredComparisonOfRecompressedEntryNamesStoredSizeAndBytes) {
  posecat_test::TempDir dir;
  const auto old_path = write_archive(dir, "old.xra", base_entries());
  const auto new_path = write_archive(
      dir, "new.xra",
      with(base_entries(), 0, entry("zuz/portal", 0x0E000007, kLong, true, false, 0, 19)));
  auto result = xra({"diff", "--stored", old_path.string(), new_path.string()});
  EXPECT_EQ(result.status, 1);
  // The exact sizes depend on the zstd library, and two levels may even give equal lengths, so the
  // size part is optional. The contents part is required and here refers to the stored bytes.
  EXPECT_THAT(result.out, ::testing::MatchesRegex("changed zuz/portal:0x0E000007: (stored size "
                                                  "[0-9]+ -> [0-9]+, )?contents\n"));
}

TEST(DiffTest, Json) {
  posecat_test::TempDir dir;
  const auto old_path = write_archive(dir, "old.xra", base_entries());
  // Removing position 2 first leaves position 1 in place, so the replacement still lands on
  // zuz/portal:2.
  const auto new_path = write_archive(
      dir, "new.xra",
      with(without(base_entries(), 2), 1, entry("zuz/portal", 2, "twos", false, false, 1)));
  auto result = xra({"diff", "--json", old_path.string(), new_path.string()});
  EXPECT_EQ(result.status, 1) << result.err;
  // A removed key carries an old object alone, while a changed key carries both sides and a list
  // of differences. Both reported entries are uncompressed, so stored_size equals size: 4 for
  // note, 3 for two and 4 for twos.
  EXPECT_EQ(result.out,
            "{\n  \"old\": \"" + old_path.string() + "\",\n  \"new\": \"" + new_path.string() +
                "\",\n  \"compared\": \"contents\",\n  \"changes\": [\n"
                "    {\"change\": \"removed\", \"namespace\": \"zuz/notes\", \"file_id\": "
                "\"0x00000001\", \"old\": {\"archive\": \"" +
                old_path.string() +
                "\", \"size\": 4, \"stored_size\": 4, \"type_id\": 0, \"flags\": 0, "
                "\"compressed\": false, \"fallback\": false}},\n"
                "    {\"change\": \"changed\", \"namespace\": \"zuz/portal\", \"file_id\": "
                "\"0x00000002\", \"differences\": [\"size\", \"contents\"], \"old\": {\"archive\": "
                "\"" +
                old_path.string() +
                "\", \"size\": 3, \"stored_size\": 3, \"type_id\": 1, \"flags\": 0, "
                "\"compressed\": false, \"fallback\": false}, \"new\": {\"archive\": \"" +
                new_path.string() +
                "\", \"size\": 4, \"stored_size\": 4, \"type_id\": 1, \"flags\": 0, "
                "\"compressed\": false, \"fallback\": false}}\n  ]\n}\n");

  // With nothing to report, the document is still printed, with an empty list of changes.
  auto same = xra({"diff", "--json", old_path.string(), old_path.string()});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "{\n  \"old\": \"" + old_path.string() + "\",\n  \"new\": \"" +
                          old_path.string() +
                          "\",\n  \"compared\": \"contents\",\n  \"changes\": []\n}\n");
}

// The changes as data: the same keys the report names, each copy by its
// side's source, and what differs as bits.
TEST(DiffTest, AReceiverTakesEachChangeWithItsSources) {
  posecat_test::TempDir dir;
  const auto old_path = write_archive(dir, "old.xra", base_entries());
  const auto extra_path = write_archive(dir, "extra.xra", {entry("zuz/portal", 3, "three")});
  // The new side is made of two archives. zuz/portal:3 is found in extra.xra alone, so its copy
  // must point to the second source of that side.
  const auto new_path = write_archive(
      dir, "new.xra",
      {entry("zuz/portal", 2, "TWO", true, true, 3), entry("zz", 9, "nine", true, false, 5)});
  const auto open = [](const fs::path& path) {
    auto reader = quellmark_dat::XraReader::open(path);
    EXPECT_TRUE(reader.has_value());
    return quellmark_content::ViewSource{
        path.string(), std::make_shared<const quellmark_dat::XraReader>(std::move(*reader))};
  };

  // Turns each callback into one line, which records the order of the calls along with their
  // arguments. Before :: the name xra can mean only a namespace or type, so it does not clash with
  // the xra(...) call that runs the tool.
  struct Recorder final : xra::DiffReceiver {
    std::vector<std::string> seen;
    void only_in(const xra::DiffCopy& copy, bool added) override {
      seen.push_back(fmt::format("{} {}:{} source {}", added ? "added" : "removed", copy.label,
                                 copy.entry.file_id, copy.source));
    }
    void changed(const xra::DiffCopy& a, const xra::DiffCopy& b, std::uint8_t fields) override {
      seen.push_back(fmt::format("changed {}:{} sources {} {} fields {:#x}", b.label,
                                 b.entry.file_id, a.source, b.source, fields));
    }
  } recorder;
  // Sources are numbered from 0 within their own side, so new.xra is 0 and extra.xra is 1. The
  // false asks for decoded contents, not stored bytes.
  auto different = xra::walk_view_diff(
      {{open(old_path)}, "old"}, {{open(new_path), open(extra_path)}, "new"}, false, recorder);
  ASSERT_TRUE(different.has_value());
  EXPECT_TRUE(*different);
  using namespace xra;
  // File ids print in decimal here: 234881031 is 0x0E000007. TWO is as long as two, so the field
  // bits for zuz/portal:2 must not include a size bit. For zz:9 the contents are equal, leaving
  // flags and type.
  EXPECT_EQ(recorder.seen,
            (std::vector<std::string>{
                "removed zuz/notes:1 source 0",
                fmt::format("changed zuz/portal:2 sources 0 0 fields {:#x}",
                            kDiffFlags | kDiffTypeId | kDiffContents),
                "added zuz/portal:3 source 1", "removed zuz/portal:234881031 source 0",
                fmt::format("changed zz:9 sources 0 0 fields {:#x}", kDiffFlags | kDiffTypeId)}));
}

// The path rule of every other command: "a" names a.xra.
TEST(DiffTest, AnArchiveMayBeNamedWithoutItsExtension) {
  posecat_test::TempDir dir;
  const auto archive = write_archive(dir, "a.xra", base_entries());
  auto result = xra({"diff", (dir / "a").string(), archive.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

TEST(DiffTest, TroubleExitsTwo) {
  posecat_test::TempDir dir;
  const auto good = write_archive(dir, "good.xra", base_entries());
  // Status 2 keeps a failure apart from status 1, which a script would take to mean that the
  // archives differ.
  auto missing = xra({"diff", good.string(), (dir / "nope.xra").string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: failed to open XRA path " + (dir / "nope.xra").string() +
                             "\n\nCaused by:\n    Could not open XRA archive " +
                             (dir / "nope.xra").string() + ": Failed to open file at " +
                             (dir / "nope.xra").string() +
                             ": No such file or directory (os error 2)\n");

  // Index 2 holds id 2 after id 3, the first place where the order breaks. The error must name
  // that index.
  const std::uint32_t ids[] = {1, 3, 2};
  const auto unsorted = dir.write("unsorted.xra", posecat_test::archive_with_ids("zuz", ids));
  auto out_of_order = xra({"diff", good.string(), unsorted.string()});
  EXPECT_EQ(out_of_order.status, 2);
  EXPECT_THAT(out_of_order.err,
              HasSubstr("Error: " + unsorted.string() +
                        ": the file ids of namespace zuz do not ascend at index 2, so lookups "
                        "miss entries (see xra verify)\n"));

  // An entry whose stored bytes lie past the end of the file.
  using posecat_test::XraAssembly;
  // The key zz:9 is in good.xra as well, so its two copies have to be compared, which leads to the
  // read at offset 5000 that fails.
  const posecat_test::RawNamespaceRecord record{posecat_test::ns_field("zz"), 0, 1};
  auto assembly = XraAssembly::standard(posecat_test::encode_namespace_block({&record, 1}),
                                        {posecat_test::raw_entry("zz", 9, 5000, 4, 4, 0x05)});
  const auto broken = dir.write("broken.xra", assembly.bytes());
  auto unreadable = xra({"diff", good.string(), broken.string()});
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_THAT(unreadable.err,
              HasSubstr("Error: failed to read zz:0x00000009 from " + broken.string() +
                        "\n\nCaused by:\n    Corruption detected: Entry range "
                        "out of bounds for 0x00000009"));

  auto usage = xra({"diff", good.string()});
  EXPECT_EQ(usage.status, 2);
}

// Two archives of thousands of keys in two namespaces, walked in step:
// their index blocks end at different keys, and every kind of change falls
// somewhere among keys alike on both sides.
TEST(DiffTest, LargeArchivesReportEveryChangeInKeyOrder) {
  posecat_test::TempDir dir;
  // The output of mt19937 for a given seed is fixed by the C++ standard, so the archives are the
  // same on every platform. The values are used directly because library distributions may differ.
  std::mt19937 rng(29);
  std::vector<XraWriteEntry> old_entries;
  std::vector<XraWriteEntry> new_entries;
  std::string expected;
  // Labels and ids are visited in ascending order, so appending to expected gives the report's key
  // order without a sort.
  for (const std::string label : {"zuz/a", "zuz/b"}) {
    for (std::uint32_t id = 0; id < 9000; ++id) {
      const std::string key = fmt::format("{}:0x{:08X}", label, id);
      const std::string contents = fmt::format("{:08}", id);
      // One draw decides the fate of each id. Cases 0 to 4 take about 2% each, some 180 of the
      // 9,000 ids in a namespace, and about 90% stay alike.
      switch (rng() % 50) {
      case 0:
        old_entries.push_back(entry(label, id, contents));
        expected += "removed " + key + "\n";
        break;
      case 1:
        new_entries.push_back(entry(label, id, contents));
        expected += "added " + key + "\n";
        break;
      case 2:
        old_entries.push_back(entry(label, id, contents));
        // The largest value is 8999 + 1 = 9000, still eight digits, so the size stays 8 and
        // contents is the one difference.
        new_entries.push_back(entry(label, id, fmt::format("{:08}", id + 1)));
        expected += "changed " + key + ": contents\n";
        break;
      case 3:
        old_entries.push_back(entry(label, id, contents));
        new_entries.push_back(entry(label, id, contents + "!"));
        expected += "changed " + key + ": size 8 -> 9, contents\n";
        break;
      case 4:
        old_entries.push_back(entry(label, id, contents));
        new_entries.push_back(entry(label, id, contents, true));
        expected += "changed " + key + ": flags - -> compressed\n";
        break;
      default:
        old_entries.push_back(entry(label, id, contents));
        new_entries.push_back(entry(label, id, contents));
      }
    }
  }
  const auto old_path = write_archive(dir, "old.xra", std::move(old_entries));
  const auto new_path = write_archive(dir, "new.xra", std::move(new_entries));
  auto result = xra({"diff", old_path.string(), new_path.string()});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, expected);
}

// Payloads filling many of the pieces a walk reads at once, lying at other
// offsets on each side: changes are found wherever the pieces end, in both
// modes.
TEST(DiffTest, ChangesAmongPayloadsOfManyPieces) {
  posecat_test::TempDir dir;
  std::vector<XraWriteEntry> old_entries;
  std::vector<XraWriteEntry> new_entries;
  std::string contents_changes;
  std::string stored_changes;
  for (std::uint32_t id = 0; id < 9000; ++id) {
    const std::string key = fmt::format("zuz/a:0x{:08X}", id);
    const std::string contents = fmt::format("{:0100}", id);
    old_entries.push_back(entry("zuz/a", id, contents));
    // Must be tested ahead of the modulo below, since 0 % 997 is 0 too.
    if (id == 0) {
      // Every payload after it lies 2,900 bytes further on in the new archive.
      new_entries.push_back(entry("zuz/a", id, std::string(3000, 'x')));
      contents_changes += "changed " + key + ": size 100 -> 3000, contents\n";
      stored_changes +=
          "changed " + key + ": size 100 -> 3000, stored size 100 -> 3000, contents\n";
    } else if (id % 997 == 0) {
      // Replaces the last digit of the 100 bytes, so the size is kept and the change shows at the
      // very end of the payload. This hits the nine ids 997, 1994 and so on up to 8973.
      new_entries.push_back(entry("zuz/a", id, contents.substr(0, 99) + "!"));
      contents_changes += "changed " + key + ": contents\n";
      stored_changes += "changed " + key + ": contents\n";
    } else {
      new_entries.push_back(entry("zuz/a", id, contents));
    }
  }
  const auto old_path = write_archive(dir, "old.xra", std::move(old_entries));
  const auto new_path = write_archive(dir, "new.xra", std::move(new_entries));
  // Nothing is compressed, so stored size equals size. The two reports therefore differ only at id
  // 0, where the stored mode also names the stored size.
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored" : "contents");
    std::vector<std::string> args = {"diff", old_path.string(), new_path.string()};
    if (stored) args.push_back("--stored");
    auto result = xra(args);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, stored ? stored_changes : contents_changes);
  }
}

// Directories compare what a mount serves: a key whose served copy is the
// same is no change, whichever archive holds it.
TEST(DiffTest, DirectoriesCompareTheResolvedViews) {
  posecat_test::TempDir dir;
  fs::create_directories(dir / "old");
  fs::create_directories(dir / "new");
  // old: a.xra (two namespaces, mounted first) holds a fallback copy of
  // zuz/portal:1, b.xra the regular one that is served.
  write_archive(dir, "old/a.xra",
                {entry("zuz/portal", 1, "fallback copy", false, true), entry("zuz/x", 1, "x")});
  write_archive(dir, "old/b.xra", {entry("zuz/portal", 1, "served"), entry("zuz/portal", 2, "2")});
  // new: the regular copy moved into one archive with everything else, and
  // zuz/portal:2 only as a fallback copy with other contents.
  write_archive(dir, "new/all.xra",
                {entry("zuz/portal", 1, "served"), entry("zuz/x", 1, "x"),
                 entry("zuz/portal", 2, "22", false, true)});

  // zuz/portal:1 reads served on both sides although it moved to another archive, and the fallback
  // copy in a.xra is hidden by the regular one. zuz/portal:2 has no regular copy in new, so its
  // fallback is served and the flag shows up as a difference.
  auto result = xra({"diff", (dir / "old").string(), (dir / "new").string()});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, "changed zuz/portal:0x00000002: size 1 -> 2, flags - -> fallback, "
                        "contents\n");
  EXPECT_EQ(result.err, "");

  // The archive named for a copy is the one that serves it, here b.xra, not the directory given on
  // the command line.
  auto json = xra({"diff", "--json", (dir / "old").string(), (dir / "new").string()});
  EXPECT_THAT(json.out, HasSubstr("\"old\": {\"archive\": \"" + (dir / "old/b.xra").string() +
                                  "\", \"size\": 1"));
  EXPECT_THAT(json.out, HasSubstr("\"new\": {\"archive\": \"" + (dir / "new/all.xra").string() +
                                  "\", \"size\": 2"));

  // The served copy of zuz/portal:1 in old is b.xra's, so a directory with
  // b.xra alone serves the same keys but for zuz/x.
  fs::create_directories(dir / "b-only");
  fs::copy_file(dir / "old/b.xra", dir / "b-only/b.xra");
  auto fewer = xra({"diff", (dir / "old").string(), (dir / "b-only").string()});
  EXPECT_EQ(fewer.status, 1);
  EXPECT_EQ(fewer.out, "removed zuz/x:0x00000001\n");

  // A directory against an archive: the archive is mounted as posecat
  // would mount it, alone.
  auto against_archive = xra({"diff", (dir / "b-only").string(), (dir / "old/b.xra").string()});
  EXPECT_EQ(against_archive.status, 0) << against_archive.out << against_archive.err;

  // Mounting reports as posecat does: a damaged archive is skipped with a
  // WARN record when the log asks for it.
  dir.write("old/damaged.xra", "not an archive");
  posecat_test::RunOptions options;
  options.env = {{"POSECAT_LOG", "warn"}};
  auto warned = posecat_test::run_process(
      XRA_EXE, {"diff", (dir / "old").string(), (dir / "old").string()}, options);
  EXPECT_EQ(warned.status, 0);
  EXPECT_THAT(warned.err, HasSubstr("WARN  quellmark_content::repository] Could not open XRA "
                                    "archive " +
                                    (dir / "old/damaged.xra").string() + ": "));
}

// Each side is mounted, so an archive means the same whatever it is paired
// with: named, it is compared or refused; inside a directory, an archive
// the mount skips is left out of the comparison.
TEST(DiffTest, AnArchiveMeansTheSameInEveryPairing) {
  posecat_test::TempDir dir;
  const auto full = write_archive(dir, "full.xra", base_entries()).string();
  // Has a namespace without entries, which is a valid archive: every key of the other side counts
  // as removed. The next archive has no namespaces at all and is refused when named directly.
  const auto empty = dir.write("empty.xra", posecat_test::archive_with_ids("zuz", {})).string();
  const auto nothing = dir.write("no-namespaces.xra", [] {
    auto image = quellmark_dat::build_xra_archive({});
    EXPECT_TRUE(image.has_value());
    // EXPECT_TRUE does not stop the test, so on a failed build this returns empty bytes instead of
    // reading a missing value.
    return image.value_or(std::vector<std::uint8_t>{});
  }());
  const std::string none = nothing.string();
  fs::create_directories(dir / "stack");
  fs::copy_file(full, dir / "stack/full.xra");
  fs::create_directories(dir / "with-skipped");
  fs::copy_file(full, dir / "with-skipped/full.xra");
  fs::copy_file(nothing, dir / "with-skipped/no-namespaces.xra");
  const std::string stack = (dir / "stack").string();
  const std::string with_skipped = (dir / "with-skipped").string();
  const std::string refused = "Error: failed to open XRA path " + none +
                              "\n\nCaused by:\n    XRA archive " + none +
                              " exposes no namespaces.\n";

  // The refusal must be the same text on either side and against either kind of partner. In the
  // last row the same archive sits in a directory beside full.xra, where it is skipped and stderr
  // stays empty.
  const struct {
    const char* pairing;
    std::string old_path;
    std::string new_path;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"archive, archive", full, full, 0, "", ""},
      {"archive, directory", full, stack, 0, "", ""},
      {"directory, archive", stack, full, 0, "", ""},
      {"directory, directory", stack, with_skipped, 0, "", ""},
      {"archive, empty namespace", full, empty, 1,
       "removed zuz/notes:0x00000001\nremoved zuz/portal:0x00000002\n"
       "removed zuz/portal:0x0E000007\nremoved zz:0x00000009\n",
       ""},
      {"no namespaces, archive", none, full, 2, "", refused},
      {"archive, no namespaces", full, none, 2, "", refused},
      {"no namespaces, directory", none, stack, 2, "", refused},
      {"directory, no namespaces", stack, none, 2, "", refused},
      {"directory holding it, archive", with_skipped, full, 0, "", ""},
  };
  for (const auto& c : cases) {
    auto result = xra({"diff", c.old_path, c.new_path});
    EXPECT_EQ(result.status, c.status) << c.pairing << ": " << result.err;
    EXPECT_EQ(result.out, c.out) << c.pairing;
    EXPECT_EQ(result.err, c.err) << c.pairing;
  }
}

TEST(DiffTest, MissingDirectoryIsTrouble) {
  posecat_test::TempDir dir;
  fs::create_directories(dir / "old");
  // The path has no extension and matches neither a directory nor an archive, so the message
  // speaks of resolving it. A missing path that ends in .xra fails on opening instead, as
  // TroubleExitsTwo expects.
  auto result = xra({"diff", (dir / "old").string(), (dir / "nope").string()});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "Error: failed to open XRA path " + (dir / "nope").string() +
                            "\n\nCaused by:\n    Could not resolve an XRA archive from " +
                            (dir / "nope").string() + ".\n");
}

} // namespace
} // namespace xra_test
