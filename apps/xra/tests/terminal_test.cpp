// xra ls and xra verify show archive text escaped on a terminal and
// unchanged into a pipe.

#include "xra_fixture.hpp"

#include "quellmark_dat/xra_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace xra_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A label with a CSI sequence and a right-to-left override, in a file
// whose name holds an OSC sequence and a C1 control.
class TerminalTest : public ::testing::Test {
protected:
  // Writes the archive before each test body. A failed build throws, which GoogleTest reports as a
  // failure of that test. The one entry is given no data.
  TerminalTest() {
    std::vector<quellmark_dat::XraWriteEntry> entries(1);
    entries[0].namespace_ = kLabel;
    entries[0].file_id = 1;
    auto image = quellmark_dat::build_xra_archive(std::move(entries));
    if (!image) throw std::runtime_error(image.error().to_string());
    archive = dir.write(kName, *image);
  }

  // With terminal false the output goes into a pipe.
  RunResult run(const std::vector<std::string>& args, bool terminal) {
    return run_with_terminal(XRA_EXE, args, terminal);
  }

  static constexpr std::string_view kLabel = "zuz/\x1B[31m\xE2\x80\xAE";
  static constexpr std::string_view kShownLabel = "zuz/\\x1B[31m\\u202E";
  static constexpr std::string_view kName = "a\x1B]0;t\x07\xC2\x9B.xra";
  static constexpr std::string_view kShownName = "a\\x1B]0;t\\x07\\u009B.xra";
  posecat_test::TempDir dir;
  std::filesystem::path archive;
};

TEST_F(TerminalTest, LsAndVerifyEscapeOnATerminalOnly) {
  // No file has this name; it is the text expected for the real path, with the directory part
  // unchanged.
  const std::string shown_path = (dir / kShownName).string();
  const std::string raw_path = archive.string();
  // JSON has to escape the control 0x1B in both outputs, so there the two differ in the override
  // alone, which a pipe gets as raw UTF-8.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> on_terminal;
    std::vector<std::string> into_pipe;
  } cases[] = {
      {{"ls", raw_path},
       {"archive: " + shown_path + "\n", "  " + std::string(kShownLabel) + "  1 entry\n",
        "  namespace           file id"},
       {"archive: " + raw_path + "\n", "\n  " + std::string(kLabel) + "  "}},
      {{"ls", "--json", raw_path},
       {"\"namespace\": \"zuz/\\u001b[31m\\u202e\""},
       {"\"namespace\": \"zuz/\\u001b[31m\xE2\x80\xAE\""}},
      {{"verify", raw_path},
       {shown_path + ": ok, 1 entry in 1 namespace\n"},
       {raw_path + ": ok, 1 entry in 1 namespace\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto shown = run(c.args, true);
    EXPECT_EQ(shown.status, 0) << shown.err;
    for (const auto& part : c.on_terminal)
      EXPECT_THAT(shown.out, HasSubstr(part));
    // The parts above could also be found beside a raw copy; this rules out an escape byte
    // anywhere in the output.
    EXPECT_THAT(shown.out, Not(HasSubstr("\x1B")));
    const auto piped = run(c.args, false);
    EXPECT_EQ(piped.status, 0) << piped.err;
    for (const auto& part : c.into_pipe)
      EXPECT_THAT(piped.out, HasSubstr(part));
  }
}

TEST_F(TerminalTest, VerifyProblemLinesStayOneLineOnATerminal) {
  // Printed raw, this name would begin a line of its own that reads like a good result, then move
  // the cursor up. The content is long enough for the failure to be about the magic and not the
  // length.
  const auto bogus =
      dir.write("b\nforged: ok\x1B[1A.xra", "not an archive at all, but long enough");
  const std::string problem = ": Invalid magic for format: XRA\n";
  const std::string report = "Error: verification failed: 1 problem in 1 of 1 archive\n";

  const auto shown = run({"verify", bogus.string()}, true);
  EXPECT_EQ(shown.status, 1);
  // The whole of the error output is compared, so an extra line would fail the test too.
  EXPECT_EQ(shown.err, (dir / "b\\x0Aforged: ok\\x1B[1A.xra").string() + problem + report);
  const auto piped = run({"verify", bogus.string()}, false);
  EXPECT_EQ(piped.status, 1);
  // A pipe gets the newline as it is, so the problem spans two lines there.
  EXPECT_EQ(piped.err, bogus.string() + problem + report);
}

// Two names that differ only in bytes that are not UTF-8 look different on
// a terminal (\xHH, as in archive text); into a pipe a path keeps its
// displayed form (U+FFFD).
TEST(TerminalPathTest, BytesThatAreNotUtf8ShowAsHexOnATerminal) {
  posecat_test::TempDir dir;
  std::vector<quellmark_dat::XraWriteEntry> entries(1);
  entries[0].namespace_ = "zuz";
  entries[0].file_id = 1;
  auto image = quellmark_dat::build_xra_archive(std::move(entries));
  ASSERT_TRUE(image.has_value());
  const auto fe = dir.write("a\xFE.xra", *image);
  // The same image under a second name puts the key in both archives, which gives which and
  // conflicts two copies to list.
  dir.write("a\xFF.xra", *image);
  const std::string shown_fe = (dir / "a\\xFE.xra").string();
  // U+FFFD stands in for the bad byte, so in a pipe both files read alike; the terminal form is
  // what tells them apart.
  const std::string piped_fe = (dir / "a\xEF\xBF\xBD.xra").string();
  const std::string d = dir.path().string();
  const struct {
    std::vector<std::string> args;
    std::string on_terminal;
    std::string into_pipe;
    // Set for the commands that are given the directory and so meet both archives; ls and verify
    // are handed one file.
    bool lists_both;
  } cases[] = {
      {{"ls", fe.string()}, "archive: " + shown_fe + "\n", "archive: " + piped_fe + "\n", false},
      {{"verify", fe.string()}, shown_fe + ": ok", piped_fe + ": ok", false},
      {{"which", d, "zuz", "1"}, " " + shown_fe + "  size 0", " " + piped_fe + "  size 0", true},
      {{"conflicts", d}, " " + shown_fe + "  size 0", " " + piped_fe + "  size 0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto shown = run_with_terminal(XRA_EXE, c.args, true);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_THAT(shown.out, HasSubstr(c.on_terminal));
    if (c.lists_both) {
      EXPECT_THAT(shown.out, HasSubstr((dir / "a\\xFF.xra").string()));
    }
    const auto piped = run_with_terminal(XRA_EXE, c.args, false);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_THAT(piped.out, HasSubstr(c.into_pipe));
  }
}

// Code points that draw nothing make a label look like another one; on a
// terminal each shows as an escape, in JSON as a \u escape, and into a
// pipe it stays as it is.
TEST(TerminalInvisibleTest, InvisibleCodePointsInALabelShowEscaped) {
  const struct {
    std::string_view name;
    std::string_view bytes;
    std::string_view shown;
    std::string_view json;
  } cases[] = {
      {"right-to-left and Arabic letter marks", "\xE2\x80\x8F\xD8\x9C", "\\u200F\\u061C",
       "\\u200f\\u061c"},
      {"left-to-right mark", "\xE2\x80\x8E", "\\u200E", "\\u200e"},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029",
       "\\u2028\\u2029"},
      {"byte order mark", "\xEF\xBB\xBF", "\\uFEFF", "\\ufeff"},
      {"soft hyphen", "\xC2\xAD", "\\u00AD", "\\u00ad"},
      {"combining grapheme joiner", "\xCD\x8F", "\\u034F", "\\u034f"},
      {"zero-width space and word joiner", "\xE2\x80\x8B\xE2\x81\xA0", "\\u200B\\u2060",
       "\\u200b\\u2060"},
      {"tag beyond the first plane", "\xF3\xA0\x80\x81", "\\U000E0001", "\\udb40\\udc01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    posecat_test::TempDir dir;
    // Drawn raw, the label would look just like zuz/a.
    const std::string label = "zuz/a" + std::string(c.bytes);
    std::vector<quellmark_dat::XraWriteEntry> entries(1);
    entries[0].namespace_ = label;
    entries[0].file_id = 1;
    auto image = quellmark_dat::build_xra_archive(std::move(entries));
    ASSERT_TRUE(image.has_value());
    const auto archive = dir.write("a.xra", *image).string();
    const auto shown = run_with_terminal(XRA_EXE, {"ls", archive}, true);
    EXPECT_EQ(shown.status, 0) << shown.err;
    // The text around the label is matched as well, so nothing unescaped can sit between the label
    // and the count.
    EXPECT_THAT(shown.out, HasSubstr("  zuz/a" + std::string(c.shown) + "  1 entry\n"));
    // On a terminal --json escapes these points too, though JSON itself would allow them raw.
    const auto json = run_with_terminal(XRA_EXE, {"ls", "--json", archive}, true);
    EXPECT_THAT(json.out, HasSubstr("\"namespace\": \"zuz/a" + std::string(c.json) + "\""));
    // The same listing into a pipe must hold the label's own bytes, so that a script can use it as
    // a key.
    const auto piped = run_with_terminal(XRA_EXE, {"ls", archive}, false);
    EXPECT_THAT(piped.out, HasSubstr("\n  " + label + "  "));
  }
}

} // namespace
} // namespace xra_test
