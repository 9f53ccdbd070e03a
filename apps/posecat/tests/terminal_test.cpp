// Archive text reaches a terminal escaped, and a pipe or file unchanged.

#include "posecat_fixture.hpp"

#include <gmock/gmock.h>

namespace posecat_test {
namespace {

using ::testing::HasSubstr;

// Stands in front of one emote in the table, yet neither expected output contains it, so it must
// be gone on a terminal and in a pipe alike.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Tokens, a pose name and emotes carrying an OSC title sequence, a CSI
// sequence, a C1 control (the byte 0x81 reads as U+0081), a right-to-left
// override, a tab and a backslash.
quellmark_dat::ChatPoseTableSource hostile_table() {
  quellmark_dat::ChatPoseTableSource table;
  table.poses = {{"\x1B]0;owned\x07", "p\x81"}, {"back\\slash", "plain"}};
  // The literal below is split before "evil" because a hex escape takes every hex digit that
  // follows: "\xAEevil" would read the "e" as part of the escape.
  table.emotes = {{"p\x81", "\x1B[2J",
                   std::string(kBom) + "\xE2\x80\xAE"
                                       "evil"},
                  {"plain", "mine", "a\tb"}};
  return table;
}

class Terminal : public ::testing::Test {
protected:
  Terminal() { tmp_.write("client.xra", catalog_archive(hostile_table())); }

  // Both output streams get the same kind of destination, so one flag covers the listing and the
  // log. The directory is appended last, after the options, as the PATH argument.
  RunResult run(std::vector<std::string> args, bool terminal,
                std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    args.push_back(tmp_.path().string());
    RunOptions options;
    options.stdout_terminal = terminal;
    options.stderr_terminal = terminal;
    options.env = std::move(env);
    return posecat(args, options);
  }

  TempDir tmp_;
};

TEST_F(Terminal, ListingAndTokenShowArchiveTextEscaped) {
  const struct {
    std::vector<std::string> args;
    std::string on_terminal;
    std::string into_pipe;
  } cases[] = {
      {{},
       "loaded 2 soul emote tokens and 2 poses\n"
       "\\x1B]0;owned\\x07 => p\\u0081 => \\u202Eevil\n"
       "back\\\\slash => plain => a\\x09b\n",
       "loaded 2 soul emote tokens and 2 poses\n"
       "\x1B]0;owned\x07 => p\xC2\x81 => \xE2\x80\xAE"
       "evil\n"
       "back\\slash => plain => a\tb\n"},
      {{"--token", "\x1B]0;owned\x07"},
       "token: \\x1B]0;owned\\x07\npose: p\\u0081\nmy_emote: \\x1B[2J\nother_emote: \\u202Eevil\n",
       "token: \x1B]0;owned\x07\npose: p\xC2\x81\nmy_emote: \x1B[2J\nother_emote: \xE2\x80\xAE"
       "evil\n"},
  };
  for (const auto& c : cases) {
    const auto shown = run(c.args, true);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, c.on_terminal);
    const auto piped = run(c.args, false);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, c.into_pipe) << "a pipe gets the bytes unchanged";
  }
}

TEST_F(Terminal, FileNameCannotForgeALogLine) {
  // A newline and an escape character are legal in a POSIX file name. Printed raw, this one would
  // end the warning early and start a second line that looks like a log entry.
  const std::string name = "x\n[2026-01-01T00:00:00Z INFO  forged] \x1B[8m.xra";
  // The content makes opening fail, which logs the name as a warning; client.xra still serves the
  // table, so the status stays 0.
  tmp_.write(name, "not an archive");
  const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"POSECAT_LOG", "warn"}};
  const std::string shown_name = "x\\x0A[2026-01-01T00:00:00Z INFO  forged] \\x1B[8m.xra";

  const auto shown = run({"--limit", "0"}, true, env);
  EXPECT_EQ(shown.status, 0);
  // One newline means one log line; a raw newline from the name would make it two.
  EXPECT_EQ(std::count(shown.err.begin(), shown.err.end(), '\n'), 1) << shown.err;
  EXPECT_THAT(shown.err, HasSubstr("WARN  quellmark_content::repository] Could not open XRA "
                                   "archive " +
                                   (tmp_.path() / shown_name).string() + ": "));

  // In a pipe the name appears as it is, newline included.
  const auto piped = run({"--limit", "0"}, false, env);
  EXPECT_EQ(piped.status, 0);
  EXPECT_THAT(piped.err, HasSubstr("Could not open XRA archive " + (tmp_.path() / name).string()));
}

} // namespace
} // namespace posecat_test
