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
  TerminalTest() {
    std::vector<quellmark_dat::XraWriteEntry> entries(1);
    entries[0].namespace_ = kLabel;
    entries[0].file_id = 1;
    auto image = quellmark_dat::build_xra_archive(std::move(entries));
    if (!image) throw std::runtime_error(image.error().to_string());
    archive = dir.write(kName, *image);
  }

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
  const std::string shown_path = (dir / kShownName).string();
  const std::string raw_path = archive.string();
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
    EXPECT_THAT(shown.out, Not(HasSubstr("\x1B")));
    const auto piped = run(c.args, false);
    EXPECT_EQ(piped.status, 0) << piped.err;
    for (const auto& part : c.into_pipe)
      EXPECT_THAT(piped.out, HasSubstr(part));
  }
}

TEST_F(TerminalTest, VerifyProblemLinesStayOneLineOnATerminal) {
  const auto bogus =
      dir.write("b\nforged: ok\x1B[1A.xra", "not an archive at all, but long enough");
  const std::string problem = ": Invalid magic for format: XRA\n";
  const std::string report = "Error: verification failed: 1 problem in 1 of 1 archive\n";

  const auto shown = run({"verify", bogus.string()}, true);
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.err, (dir / "b\\x0Aforged: ok\\x1B[1A.xra").string() + problem + report);
  const auto piped = run({"verify", bogus.string()}, false);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, bogus.string() + problem + report);
}

} // namespace
} // namespace xra_test
