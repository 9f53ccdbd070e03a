// Every --json output parses with a real JSON reader, carries archive text
// unchanged into a pipe, and on a terminal holds the same JSON values with
// nothing in it that a terminal acts on.

#include "content_fixture.hpp"

#include "quellmark_dat/file_type/chat_pose_table_writer.hpp"
#include "tool_common/terminal_escape.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace xra_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An OSC title, a CSI sequence, a C1 CSI, a right-to-left override, a line
// separator, a quote and a backslash, within the 32 bytes of a label.
const std::string kLabel = "zuz/\x1B[31m\xC2\x9B\xE2\x80\xAE\xE2\x80\xA8\"\\";
// A file name with an OSC sequence, a C1 control, a right-to-left override,
// a line separator and a byte that is not UTF-8 (shown as U+FFFD).
const std::string kName = "h\x1B]0;t\x07\xC2\x9B\xE2\x80\xAE\xE2\x80\xA8\xFF.xra";
const std::string kShownName = "h\x1B]0;t\x07\xC2\x9B\xE2\x80\xAE\xE2\x80\xA8\xEF\xBF\xBD.xra";

std::string table_bytes(const quellmark_dat::ChatPoseTableSource& source) {
  auto bytes = quellmark_dat::encode_chat_pose_table(source);
  if (!bytes) throw std::runtime_error(bytes.error());
  return {bytes->begin(), bytes->end()};
}

// Tokens and emotes holding controls: 0x81 reads as U+0081, a marked
// UTF-8 text carries U+202E and U+2028.
const std::string kBom = "\xEF\xBB\xBF";
const std::string kTable =
    table_bytes({0x0E000007,
                 {{"\x1B]0;owned\x07", "p\x81"}, {"sep", "plain"}, {"unposed", "none"}},
                 {{"p\x81", "\x1B[2J",
                   kBom + "\xE2\x80\xAE"
                          "evil\xE2\x80\xA8"},
                  {"plain", "a\tb", "\x7F"}}});

// The offset of the first byte a terminal would act on or hide text with,
// or npos: C0 controls but the line feeds between lines, DEL, C1 controls
// and bidirectional controls.
std::size_t first_raw_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return i;
    if (tool_common::invisible_control_at(text.substr(i)).length != 0) return i;
  }
  return std::string_view::npos;
}

class JsonOutputTest : public ::testing::Test {
protected:
  JsonOutputTest() {
    fs::create_directory(dir / "old");
    fs::create_directory(dir / "new");
    write_archive(dir, "old/" + kName,
                  {entry(kLabel, 1, "one"), entry(kLabel, 2, "two"),
                   entry("zuz/portal", 0x0E000007, kTable, true)});
    write_archive(dir, "new/" + kName,
                  {entry(kLabel, 1, "ONE", true, true), entry(kLabel, 3, "three"),
                   entry("zuz/portal", 0x0E000007, kTable, true)});
  }

  std::string old_archive() const { return (dir / "old" / kName).string(); }
  std::string new_archive() const { return (dir / "new" / kName).string(); }
  std::string shown(std::string_view side) const { return (dir / side / kShownName).string(); }

  // Runs `args` into a pipe and onto a terminal; both outputs parse, and to
  // the same values.
  json run_both_ways(const std::vector<std::string>& args, int status = 0) {
    posecat_test::RunOptions terminal;
    terminal.stdout_terminal = true;
    const auto on_terminal = posecat_test::run_process(XRA_EXE, args, terminal);
    const auto piped = xra(args);
    EXPECT_EQ(piped.status, status) << piped.err;
    EXPECT_EQ(on_terminal.status, status) << on_terminal.err;
    EXPECT_EQ(first_raw_control(on_terminal.out), std::string::npos) << on_terminal.out;
    json from_pipe;
    json from_terminal;
    EXPECT_NO_THROW(from_pipe = json::parse(piped.out)) << piped.out;
    EXPECT_NO_THROW(from_terminal = json::parse(on_terminal.out)) << on_terminal.out;
    EXPECT_EQ(from_pipe, from_terminal);
    return from_pipe;
  }

  posecat_test::TempDir dir;
};

TEST_F(JsonOutputTest, Ls) {
  const json listing = run_both_ways({"ls", "--json", old_archive()});
  EXPECT_EQ(listing["archive"], shown("old"));
  EXPECT_EQ(listing["namespaces"][0]["namespace"], kLabel);
  EXPECT_EQ(listing["entries"][1]["namespace"], kLabel);
  EXPECT_EQ(listing["entries"][2]["file_id"], "0x0E000007");
}

TEST_F(JsonOutputTest, Which) {
  const json held = run_both_ways({"which", "--json", (dir / "old").string(), kLabel, "2"});
  EXPECT_EQ(held["key"]["namespace"], kLabel);
  EXPECT_EQ(held["served_by"], shown("old"));
  EXPECT_EQ(held["holders"][0]["archive"], shown("old"));

  const json none = run_both_ways({"which", "--json", (dir / "new").string(), kLabel, "2"}, 1);
  EXPECT_TRUE(none["served_by"].is_null());
  EXPECT_EQ(none["holders"], json::array());
}

TEST_F(JsonOutputTest, Diff) {
  for (const auto& [a, b] : {std::pair{old_archive(), new_archive()},
                             std::pair{(dir / "old").string(), (dir / "new").string()}}) {
    const json changes = run_both_ways({"diff", "--json", a, b}, 1);
    EXPECT_EQ(changes["old"],
              fs::path(a).filename() == "old" ? (dir / "old").string() : shown("old"));
    ASSERT_EQ(changes["changes"].size(), 3u);
    EXPECT_EQ(changes["changes"][0]["change"], "changed");
    EXPECT_EQ(changes["changes"][0]["namespace"], kLabel);
    EXPECT_EQ(changes["changes"][0]["differences"], json({"flags", "contents"}));
    EXPECT_EQ(changes["changes"][0]["new"]["archive"], shown("new"));
    EXPECT_EQ(changes["changes"][1]["change"], "removed");
    EXPECT_EQ(changes["changes"][2]["change"], "added");
  }
}

TEST_F(JsonOutputTest, Catalog) {
  const json catalog = run_both_ways({"catalog", "--json", (dir / "old").string()});
  ASSERT_EQ(catalog["tokens"].size(), 3u);
  const json& hostile = catalog["tokens"][0];
  EXPECT_EQ(hostile["token"], "\x1B]0;owned\x07");
  EXPECT_EQ(hostile["pose"], "p\xC2\x81");
  EXPECT_EQ(hostile["my_emote"], "\x1B[2J");
  EXPECT_EQ(hostile["other_emote"], "\xE2\x80\xAE"
                                    "evil\xE2\x80\xA8");
  EXPECT_EQ(catalog["tokens"][1]["my_emote"], "a\tb");
  EXPECT_EQ(catalog["tokens"][1]["other_emote"], "\x7F");
  EXPECT_TRUE(catalog["tokens"][2]["my_emote"].is_null());
}

} // namespace
} // namespace xra_test
