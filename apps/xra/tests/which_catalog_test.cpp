/*
 * Runs the xra program as a child process against small archives in a temporary directory and
 * checks its exit status, standard output and error text. Two pose tables are encoded once, before
 * the tests start, and the fixture packs them into three archives afresh for each test. The which
 * and catalog tests read those archives; where xra should behave like posecat, both programs run
 * on the same path and their results are compared. The last test uses no fixture: it feeds each
 * example archive through extract, pack and diff, where each step needs the files of the one
 * before.
 */
#include "content_fixture.hpp"

#include "quellmark_dat/file_type/chat_pose_table_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace xra_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Copies by iterator range, so zero bytes in the encoded table survive in the string. An encoding
// error becomes an exception; the callers are namespace-scope constants, so it would end the
// program before a test runs.
std::string table_bytes(const quellmark_dat::ChatPoseTableSource& source) {
  auto bytes = quellmark_dat::encode_chat_pose_table(source);
  if (!bytes) throw std::runtime_error(bytes.error());
  return {bytes->begin(), bytes->end()};
}

// Each token covers one case of the catalog: wave has both texts, Bow leads to a pose whose second
// text is empty, and q"uote needs escaping in JSON and names a pose with no entry. The tokens are
// not in sorted order here, while the catalog output is.
const std::string kTable =
    table_bytes({0x0E000007,
                 {{"wave", "wave"}, {"Bow", "bow"}, {"q\"uote", "gone"}},
                 {{"wave", "You wave.", "waves at you"}, {"bow", "You bow.", ""}}});
// Same id as kTable but other contents and another size, so the output shows which copy was used.
// Its token "old" must not turn up when the whole directory is mounted.
const std::string kOldTable = table_bytes({0x0E000007, {{"old", "wave"}}, {}});

// legacy.xra holds a fallback copy and mounts first (two namespaces);
// base.xra the regular copy; notes.xra no copy.
class MountedContentTest : public ::testing::Test {
protected:
  // The archives go in a subdirectory, so a test can add a file to the mounted set by writing
  // under content, or name a path beside it that does not exist.
  MountedContentTest() {
    fs::create_directory(dir / "content");
    // The two flags after the contents are the ones reported as compressed and fallback.
    // zuz/legacy is written without them, which gives this archive a regular entry too.
    write_archive(
        dir, "content/legacy.xra",
        {entry("zuz/portal", 0x0E000007, kOldTable, true, true), entry("zuz/legacy", 1, "l")});
    write_archive(dir, "content/base.xra", {entry("zuz/portal", 0x0E000007, kTable, true)});
    write_archive(dir, "content/notes.xra", {entry("zuz/notes", 1, "n")});
  }
  std::string content() const { return (dir / "content").string(); }
  std::string in_content(std::string_view name) const { return (dir / "content" / name).string(); }
  posecat_test::TempDir dir;
};

TEST_F(MountedContentTest, WhichMarksTheRegularCopyOverAnEarlierFallback) {
  // No key is given, so this also pins the default: zuz/portal with id 0x0E000007.
  auto result = xra({"which", content()});
  EXPECT_EQ(result.status, 0) << result.err;
  // The asterisk marks the serving copy, here the second one listed. The sizes expected are those
  // of the encoded tables before compression, although both entries are stored compressed.
  EXPECT_EQ(result.out, "zuz/portal:0x0E000007 is held by 2 of 3 mounted archives:\n"
                        "  " +
                            in_content("legacy.xra") + "  size " +
                            std::to_string(kOldTable.size()) +
                            "  compressed,fallback\n"
                            "* " +
                            in_content("base.xra") + "  size " + std::to_string(kTable.size()) +
                            "  compressed\n"
                            "served by " +
                            in_content("base.xra") + ": it holds the first regular copy\n");
  EXPECT_EQ(result.err, "");

  // Naming the default key in full must give the same answer. The archive without a copy is left
  // out of holders.
  auto json = xra({"which", "--json", content(), "zuz/portal", "0x0E000007"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out,
            "{\n  \"key\": {\"namespace\": \"zuz/portal\", \"file_id\": \"0x0E000007\"},\n"
            "  \"served_by\": \"" +
                in_content("base.xra") +
                "\",\n  \"holders\": [\n"
                "    {\"archive\": \"" +
                in_content("legacy.xra") + "\", \"size\": " + std::to_string(kOldTable.size()) +
                ", \"compressed\": true, \"fallback\": true, \"serves\": false},\n"
                "    {\"archive\": \"" +
                in_content("base.xra") + "\", \"size\": " + std::to_string(kTable.size()) +
                ", \"compressed\": true, \"fallback\": false, \"serves\": true}\n"
                "  ]\n}\n");
}

TEST_F(MountedContentTest, WhichServesTheFirstFallbackWhenNoRegularCopyExists) {
  auto result = xra({"which", in_content("legacy.xra")});
  EXPECT_EQ(result.status, 0) << result.err;
  // With one archive mounted the noun turns singular. The reason given also changes, because a
  // fallback serves only when no regular copy exists.
  EXPECT_EQ(result.out, "zuz/portal:0x0E000007 is held by 1 of 1 mounted archive:\n"
                        "* " +
                            in_content("legacy.xra") + "  size " +
                            std::to_string(kOldTable.size()) +
                            "  compressed,fallback\n"
                            "served by " +
                            in_content("legacy.xra") +
                            ": it holds the first fallback copy, and no archive holds a regular "
                            "one\n");
  // Found the way posecat finds it: without the extension.
  auto bare = xra({"which", (dir / "content/legacy").string(), "zuz/legacy", "1"});
  EXPECT_EQ(bare.status, 0) << bare.err;
  // Fallback is a property of the entry, not of the archive: the same file that served a fallback
  // above serves a regular copy for this key.
  EXPECT_THAT(bare.out, HasSubstr("served by " + in_content("legacy.xra") +
                                  ": it holds the first regular copy\n"));
}

TEST_F(MountedContentTest, WhichExitsOneWhenNoArchiveHoldsTheKey) {
  // The namespace exists in notes.xra, but only with id 1, so the miss comes from the id alone.
  auto result = xra({"which", content(), "zuz/notes", "2"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "zuz/notes:0x00000002 is held by none of 3 mounted archives\n");
  // A key that nobody holds is an answer, not an error: the status is 1, but the report goes to
  // standard output and standard error stays empty.
  EXPECT_EQ(result.err, "");
  auto json = xra({"which", "--json", content(), "zuz/notes", "2"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out, "{\n  \"key\": {\"namespace\": \"zuz/notes\", \"file_id\": "
                      "\"0x00000002\"},\n  \"served_by\": null,\n  \"holders\": []\n}\n");
}

TEST_F(MountedContentTest, WhichMountsAndLogsAsPosecat) {
  // Three bytes are no archive. Mounting a directory must log such a file and carry on, so the
  // status below is still 0.
  dir.write("content/broken.xra", "XRA");
  posecat_test::RunOptions options;
  options.env = {{"POSECAT_LOG", "info"}};
  // Calls run_process directly because the xra helper takes no options. Both programs need the
  // same log level, or their records could not match.
  auto result = posecat_test::run_process(XRA_EXE, {"which", content()}, options);
  EXPECT_EQ(result.status, 0);
  auto posecat = posecat_test::run_process(POSECAT_EXE, {content()}, options);
  // The records as posecat writes them, timestamps aside.
  const auto records = [](const std::string& err) {
    // Drops the text before the first space of each line: "t1 INFO a\nt2 WARN b" becomes " INFO
    // a\n WARN b\n". A line without a space becomes empty, since the minimum keeps substr within
    // the line. A last line without a newline ends the loop by moving start to the end of the
    // text.
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
      const std::size_t end = err.find('\n', start);
      const std::string line = err.substr(start, end - start);
      kept += line.substr(std::min(line.find(' '), line.size())) + "\n";
      start = end == std::string::npos ? err.size() : end + 1;
    }
    return kept;
  };
  // Equal means the same records in the same order. Two empty logs would be equal as well, so the
  // checks below ask for particular records.
  EXPECT_EQ(records(result.err), records(posecat.err));
  EXPECT_THAT(result.err, HasSubstr("WARN  quellmark_content::repository] Could not open XRA "
                                    "archive " +
                                    in_content("broken.xra")));
  EXPECT_THAT(result.err,
              HasSubstr("INFO  quellmark_content::repository] Mounted content source " +
                        in_content("legacy.xra") + " with namespaces [zuz/legacy, zuz/portal]\n"));
}

TEST_F(MountedContentTest, WhichErrors) {
  auto missing = xra({"which", (dir / "nope").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: failed to open XRA path " + (dir / "nope").string() +
                             "\n\nCaused by:\n    Could not resolve an XRA archive from " +
                             (dir / "nope").string() + ".\n");
  // 33 bytes is one more than a namespace label may have. The label is rejected as invalid instead
  // of being reported as held by none.
  auto bad_label = xra({"which", content(), std::string(33, 'n'), "1"});
  EXPECT_EQ(bad_label.status, 1);
  EXPECT_EQ(bad_label.err, "Error: Invalid namespace: namespace label '" + std::string(33, 'n') +
                               "' exceeds 32 bytes\n");
  // Usage errors exit with 2, unlike the failures above with 1. The cases are a namespace without
  // an id, an id of 2^32, which is one too large for 32 bits, and no path at all. The argument
  // counts 3, 4 and 1 tell them apart in a failure message.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"which", content(), "zuz/portal"},
                                             {"which", content(), "zuz/portal", "0x100000000"},
                                             {"which"}}) {
    auto usage = xra(args);
    EXPECT_EQ(usage.status, 2) << args.size();
    EXPECT_EQ(usage.out, "");
  }
}

TEST_F(MountedContentTest, CatalogListsWhatPosecatListsWithoutALimit) {
  // The three paths cover a regular copy, only a fallback copy, and no table at all, so the
  // failure text is compared too.
  for (const auto& path : {content(), in_content("legacy.xra"), in_content("notes.xra")}) {
    auto listed = xra({"catalog", path});
    auto posecat =
        posecat_test::run_process(POSECAT_EXE, {"--limit", "18446744073709551615", path});
    EXPECT_EQ(listed.status, posecat.status) << path;
    EXPECT_EQ(listed.out, posecat.out) << path;
    EXPECT_EQ(listed.err, posecat.err) << path;
  }
  auto listed = xra({"catalog", content()});
  // Pins the text itself, as the comparison above would also pass if both programs were wrong
  // alike. An empty text prints nothing after the arrow, while a pose without an entry prints
  // <missing>. The tokens come from base.xra, although legacy.xra mounts first.
  EXPECT_EQ(listed.out, "loaded 3 soul emote tokens and 2 poses\n"
                        "Bow => bow => \n"
                        "q\"uote => gone => <missing>\n"
                        "wave => wave => waves at you\n");
}

TEST_F(MountedContentTest, CatalogAsJson) {
  auto json = xra({"catalog", "--json", content()});
  EXPECT_EQ(json.status, 0) << json.err;
  // JSON keeps apart what could be confused: an empty text is "", a pose without an entry gives
  // null for both texts.
  EXPECT_EQ(json.out,
            "{\n  \"source\": \"" + content() +
                "\",\n  \"tokens\": [\n"
                "    {\"token\": \"Bow\", \"pose\": \"bow\", \"my_emote\": \"You bow.\", "
                "\"other_emote\": \"\"},\n"
                "    {\"token\": \"q\\\"uote\", \"pose\": \"gone\", \"my_emote\": null, "
                "\"other_emote\": null},\n"
                "    {\"token\": \"wave\", \"pose\": \"wave\", \"my_emote\": \"You wave.\", "
                "\"other_emote\": \"waves at you\"}\n  ]\n}\n");

  auto missing = xra({"catalog", "--json", in_content("notes.xra")});
  EXPECT_EQ(missing.status, 1);
  // On failure, JSON mode writes nothing to standard output, so a consumer never gets half a
  // document; the error stays plain text.
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: failed to load chat pose table for soul emote catalog\n\n"
                         "Caused by:\n    Missing asset zuz/portal:0x0E000007 (chat pose table) "
                         "while reading client data from " +
                             in_content("notes.xra") + ".\n");
}

// The example content of the source tree survives extract, pack and diff.
TEST(ExampleContentTest, ExtractPackDiffRoundTrip) {
  posecat_test::TempDir dir;
  for (const auto& archive : fs::directory_iterator(XRA_EXAMPLE_CONTENT)) {
    SCOPED_TRACE(archive.path().string());
    // The stem names the extracted directory and the full file name the rebuilt archive, so a.xra
    // yields a and a.xra side by side without a clash.
    const auto out = dir / archive.path().stem().string();
    auto extracted = xra({"extract", archive.path().string(), out.string()});
    // ASSERT stops the test here, since pack needs the manifest that extract writes.
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    const auto rebuilt = dir / archive.path().filename().string();
    auto packed = xra({"pack", rebuilt.string(), (out / "manifest").string()});
    ASSERT_EQ(packed.status, 0) << packed.err;
    auto compared = xra({"diff", archive.path().string(), rebuilt.string()});
    // diff exits with 0 only when it finds no change, so the status is the whole check; its output
    // is added to explain a failure.
    EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
  }
}

} // namespace
} // namespace xra_test
