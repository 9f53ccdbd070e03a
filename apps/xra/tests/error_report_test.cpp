// Archive text on standard error: escaped on a terminal, unchanged into a
// pipe; labels that are not UTF-8 refused; the log variable.

#include "content_fixture.hpp"

#include "support/xra_bytes.hpp"
#include "tool_common/terminal_escape.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace xra_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// True when `text` holds a byte a terminal acts on (line feeds apart) or a
// C1 or bidirectional control.
bool has_raw_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: a byte such as 0xE2 would otherwise be negative,
    // count as below 0x20 and be reported as a control in ordinary UTF-8 text.
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return true;
    // These controls span several bytes, so the check gets the rest of the text from i, not one
    // byte. A non-zero length means that one starts right here, as U+202E does at the first of the
    // bytes E2 80 AE.
    if (tool_common::invisible_control_at(text.substr(i)).length != 0) return true;
  }
  return false;
}

// An archive whose name sets the terminal title, clears the screen and
// turns the text right to left, with a label that turns it red, and whose
// ids are out of order.
class HostileReportTest : public ::testing::Test {
protected:
  // The ids 2 and 1 break the ascending order that extract and diff insist on, so both fail with a
  // report that carries the path and the label. The archive has a directory of its own, apart from
  // the files that tests write into dir, so that which can mount content and count exactly 1
  // archive.
  HostileReportTest() {
    fs::create_directory(dir / "content");
    const std::uint32_t ids[] = {2, 1};
    archive =
        dir.write("content/" + std::string(kName), posecat_test::archive_with_ids(kLabel, ids));
  }

  // A hex escape takes in as many hex digits as follow it. Here each one is followed by a
  // backslash or a character that is no hex digit; keep it so when changing the text, or the byte
  // changes its value.
  static constexpr std::string_view kName = "evil\x1B]2;PWNED\x07\x1B[2J\xE2\x80\xAE.xra";
  static constexpr std::string_view kShownName = "evil\\x1B]2;PWNED\\x07\\x1B[2J\\u202E.xra";
  // Valid UTF-8 despite its controls, so which accepts it as an argument instead of refusing it as
  // it does FF FE below.
  static constexpr std::string_view kLabel = "ns\x1B[31m\xE2\x80\xAE";
  static constexpr std::string_view kShownLabel = "ns\\x1B[31m\\u202E";
  posecat_test::TempDir dir;
  fs::path archive;
};

TEST_F(HostileReportTest, ReportsEscapeArchiveTextOnATerminalOnly) {
  const std::string path = archive.string();
  // The escaped name is joined to the unescaped directory, since the part of the path before it
  // holds nothing to escape.
  const std::string shown_path = (dir / "content" / kShownName).string();
  const struct {
    const char* name;
    const char* exe;
    std::vector<std::string> args;
    bool with_label;
  } cases[] = {
      {"extract", XRA_EXE, {"extract", path, (dir / "out").string()}, true},
      {"diff", XRA_EXE, {"diff", path, path}, true},
      {"posecat", POSECAT_EXE, {path}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shown = run_with_terminal(c.exe, c.args, true);
    EXPECT_NE(shown.status, 0);
    EXPECT_THAT(shown.err, StartsWith("Error: "));
    EXPECT_THAT(shown.err, HasSubstr(shown_path));
    if (c.with_label) {
      EXPECT_THAT(shown.err, HasSubstr(kShownLabel));
    }
    // Looks at the whole of standard error, so a raw control in a cause line fails as well, not
    // just one in the path or label checked above.
    EXPECT_FALSE(has_raw_control(shown.err)) << shown.err;

    // The same command again with the last argument false, for a pipe: the outcome must match and
    // just the form of the text may differ.
    const auto piped = run_with_terminal(c.exe, c.args, false);
    EXPECT_EQ(piped.status, shown.status);
    EXPECT_THAT(piped.err, HasSubstr(path)) << "a pipe gets the bytes";
    if (c.with_label) {
      EXPECT_THAT(piped.err, HasSubstr(kLabel));
    }
  }
}

TEST_F(HostileReportTest, WarningsEscapeFileNamesOnATerminalOnly) {
  const auto tokens = dir.write(std::string(kName) + ".tsv", "a\tp\na\tq\n");
  const auto emotes = dir.write("emotes.tsv", "p\tmine\ttheirs\n");
  const std::vector<std::string> args = {"chat-poses", "encode", tokens.string(), emotes.string(),
                                         (dir / "table.bin").string()};
  const std::string warning = ":2: token repeats line 1; readers keep the last one\n";
  const auto shown = run_with_terminal(XRA_EXE, args, true);
  // A repeated token is a warning, not an error, so the status stays 0. The exact comparison below
  // also rules out further output.
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err, "warning: " + (dir / kShownName).string() + ".tsv" + warning);
  const auto piped = run_with_terminal(XRA_EXE, args, false);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "warning: " + tokens.string() + warning);
}

TEST_F(HostileReportTest, WhichKeyLineIsEscapedOnATerminal) {
  // The label exists in the archive but with ids 2 and 1, so 7 is not found. That answer goes to
  // standard output with status 1, and the id given in decimal comes back as eight hex digits.
  const std::vector<std::string> args = {"which", (dir / "content").string(), std::string(kLabel),
                                         "7"};
  const auto shown = run_with_terminal(XRA_EXE, args, true);
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.out,
            std::string(kShownLabel) + ":0x00000007 is held by none of 1 mounted archive\n");
  const auto piped = run_with_terminal(XRA_EXE, args, false);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, std::string(kLabel) + ":0x00000007 is held by none of 1 mounted archive\n");
}

TEST(WhichLabelTest, ALabelThatIsNotUtf8IsRefused) {
  posecat_test::TempDir dir;
  write_archive(dir, "a.xra", {entry("zuz/a", 1, "a")});
  for (const bool json : {true, false}) {
    std::vector<std::string> args = {"which", (dir / "a.xra").string(), "\xFF\xFE", "1"};
    // Goes in after the subcommand, at index 1. With or without JSON, the refusal must leave
    // standard output empty.
    if (json) args.insert(args.begin() + 1, "--json");
    const auto result = xra(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith("Error: Invalid namespace: namespace bytes are not valid "
                                       "UTF-8"));
  }
}

// XRA_LOG filters xra's log records; POSECAT_LOG does when it is unset.
TEST(LogVariableTest, XraLogFallsBackToPosecatLog) {
  posecat_test::TempDir dir;
  write_archive(dir, "a.xra", {entry("zuz/a", 1, "a")});
  // The intact archive holds the key, so which succeeds with status 0 in each case; the damaged
  // one beside it is what causes the log record.
  dir.write("damaged.xra", "not an archive");
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // Each case lists both variables, so that a value in the environment the tests run in cannot
  // decide the result.
  const struct {
    const char* name;
    Env env;
    bool warns;
  } cases[] = {
      {"neither", {{"XRA_LOG", std::nullopt}, {"POSECAT_LOG", std::nullopt}}, false},
      {"XRA_LOG", {{"XRA_LOG", "warn"}, {"POSECAT_LOG", std::nullopt}}, true},
      {"POSECAT_LOG", {{"XRA_LOG", std::nullopt}, {"POSECAT_LOG", "warn"}}, true},
      {"XRA_LOG wins", {{"XRA_LOG", "error"}, {"POSECAT_LOG", "warn"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    posecat_test::RunOptions options;
    options.env = c.env;
    const auto result =
        posecat_test::run_process(XRA_EXE, {"which", dir.path().string(), "zuz/a", "1"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    // The pattern ends at the path, leaving the reason that follows it in the record open.
    const auto warned = HasSubstr("WARN  quellmark_content::repository] Could not open XRA "
                                  "archive " +
                                  (dir / "damaged.xra").string());
    if (c.warns) {
      EXPECT_THAT(result.err, warned);
    } else {
      EXPECT_THAT(result.err, Not(warned));
    }
  }
}

} // namespace
} // namespace xra_test
