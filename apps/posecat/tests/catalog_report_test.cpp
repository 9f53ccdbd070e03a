/*
 * Runs the posecat program on archives built for each case and compares exit status, standard
 * output and error text with what is expected. A test first writes client.xra into the fixture's
 * temporary directory, through mount or directly, and then starts a run that gets this directory
 * as its last argument, so the archive must be in place before the run. The cases cover the
 * listing and its limit, the lookup of one token, tables that cannot be used, and output that
 * cannot be written.
 */
#include "posecat_fixture.hpp"

#include <gmock/gmock.h>

#include <iterator>
#include <map>
#include <random>
#include <string>

namespace posecat_test {
namespace {

using ::testing::StartsWith;

const std::string kTruncatedOne =
    "... truncated 1 additional tokens; rerun with --limit to see more\n";

// A catalog read from one archive in a directory of its own.
class Report : public ::testing::Test {
protected:
  void mount(const quellmark_dat::ChatPoseTableSource& table) {
    tmp_.write("client.xra", catalog_archive(table));
  }

  // Takes args by value so that the directory can be appended last. An option left without its
  // value at the end of args would take the directory as that value, so callers pass complete
  // options.
  RunResult run(std::vector<std::string> args) {
    args.push_back(tmp_.path().string());
    return posecat(args);
  }

  TempDir tmp_;
};

// The header counts the whole catalog whatever the limit. The notice holds total minus limit, 3 -
// 1 = 2 for limit 1, and disappears once the limit reaches the total.
TEST_F(Report, LimitBoundsTheRowsAndCountsTheRest) {
  mount(numbered_table(3));
  const std::string header = "loaded 3 soul emote tokens and 3 poses\n";
  const std::string rows = numbered_row(0) + numbered_row(1) + numbered_row(2);
  const struct {
    const char* limit;
    std::string out;
  } cases[] = {
      {"0", header + "... truncated 3 additional tokens; rerun with --limit to see more\n"},
      {"1", header + numbered_row(0) +
                "... truncated 2 additional tokens; rerun with --limit to see more\n"},
      {"2", header + numbered_row(0) + numbered_row(1) + kTruncatedOne},
      {"3", header + rows},
      {"1000", header + rows},
  };
  for (const auto& c : cases) {
    const auto result = run({"--limit", c.limit});
    EXPECT_EQ(result.status, 0) << c.limit;
    EXPECT_EQ(result.err, "") << c.limit;
    EXPECT_EQ(result.out, c.out) << c.limit;
  }
}

TEST_F(Report, DefaultLimitIsFifty) {
  // 51 is the smallest table that exposes a default of 50: rows 0 to 49 appear and one token is
  // left for the notice.
  mount(numbered_table(51));
  std::string expected = "loaded 51 soul emote tokens and 51 poses\n";
  for (int i = 0; i < 50; ++i)
    expected += numbered_row(i);
  expected += kTruncatedOne;
  const auto result = run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, expected);
}

TEST_F(Report, EmptyCatalogPrintsOnlyTheHeader) {
  mount({});
  // Limit 0 leaves nothing out of an empty catalog, so the notice must not appear even then.
  for (const char* limit : {"0", "50"}) {
    const auto result = run({"--limit", limit});
    EXPECT_EQ(result.status, 0) << limit;
    EXPECT_EQ(result.out, "loaded 0 soul emote tokens and 0 poses\n") << limit;
  }
}

TEST_F(Report, RowsInByteOrderWithMissingAndEmptyEmotes) {
  // The tokens are stored out of order. By bytes, Z (5A) sorts before a (61), ab before its
  // extension abc, and C3 after all ASCII. The pose count in the header comes from the emotes, not
  // from the names the tokens use: Wave, Bow, Blank and Unused make 4, while Ghost is not counted.
  quellmark_dat::ChatPoseTableSource table;
  table.poses = {{"b", "Bow"},    {"abc", "Ghost"}, {"a", "Wave"},
                 {"ab", "Blank"}, {"Zed", "Wave"},  {"\xef\xbb\xbf\xc3\xa9", "Wave"}};
  table.emotes = {{"Wave", "You wave.", "%s waves."},
                  {"Bow", "You bow.", "%s bows."},
                  {"Blank", "", ""},
                  {"Unused", "x", "y"}};
  mount(table);
  const auto result = run({});
  EXPECT_EQ(result.status, 0);
  // The last token is stored as UTF-8 behind a byte-order mark.
  EXPECT_EQ(result.out, "loaded 6 soul emote tokens and 4 poses\n"
                        "Zed => Wave => %s waves.\n"
                        "a => Wave => %s waves.\n"
                        "ab => Blank => \n"
                        "abc => Ghost => <missing>\n"
                        "b => Bow => %s bows.\n"
                        "\xc3\xa9 => Wave => %s waves.\n");
}

TEST_F(Report, TokenResolution) {
  quellmark_dat::ChatPoseTableSource table;
  table.poses = {{"wave", "Wave"}, {"ghost", "Ghost"}, {"blank", "Blank"}};
  table.emotes = {{"Wave", "You wave.", "%s waves."}, {"Blank", "", ""}};
  mount(table);
  // A token whose pose has no emote still resolves with status 0 and shows the missing marker,
  // while an emote with empty texts shows empty fields; the two must stay distinguishable.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--token", "wave"},
       "token: wave\npose: Wave\nmy_emote: You wave.\nother_emote: %s waves.\n"},
      // The limit plays no part in a resolution.
      {{"--limit", "0", "--token", "wave"},
       "token: wave\npose: Wave\nmy_emote: You wave.\nother_emote: %s waves.\n"},
      {{"--token=ghost"},
       "token: ghost\npose: Ghost\nmy_emote: <missing>\nother_emote: <missing>\n"},
      {{"--token", "blank"}, "token: blank\npose: Blank\nmy_emote: \nother_emote: \n"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.args);
    EXPECT_EQ(result.status, 0) << c.args.back();
    EXPECT_EQ(result.err, "") << c.args.back();
    EXPECT_EQ(result.out, c.out) << c.args.back();
  }
}

TEST_F(Report, UnknownTokenFailsWithoutOutput) {
  mount(numbered_table(1));
  // Near misses of the stored t00000 are among these: the lookup neither folds case nor trims
  // spaces, and the message repeats the token as given.
  for (const char* token : {"Wave", " t00000", "t00000 ", "T00000", "nothing"}) {
    const auto result = run({"--token", token});
    EXPECT_EQ(result.status, 1) << token;
    EXPECT_EQ(result.out, "") << token;
    EXPECT_EQ(result.err, std::string("Error: unknown soul emote token: ") + token + "\n");
  }
}

TEST_F(Report, UndecodableTableReportsTheWholeChain) {
  // The table is found, but its two bytes do not decode. Several causes are numbered from 0, and
  // StartsWith leaves the text of the innermost one open.
  tmp_.write("client.xra", catalog_archive_of_bytes({0x07, 0x00}));
  const auto result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err,
              StartsWith("Error: failed to load chat pose table for soul emote catalog\n"
                         "\nCaused by:\n"
                         "    0: failed to parse chat pose table\n"
                         "    1: "));
}

TEST_F(Report, TableOutsideItsNamespaceIsMissing) {
  // The archive opens, but the table is looked up in zuz/portal, so a copy under zuz/other does
  // not count. A single cause is printed without a number.
  tmp_.write("client.xra", catalog_archive(numbered_table(1), "zuz/other"));
  const auto result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: failed to load chat pose table for soul emote catalog\n\n"
                        "Caused by:\n"
                        "    Missing asset zuz/portal:0x0E000007 (chat pose table) while reading "
                        "client data from " +
                            tmp_.path().string() + ".\n");
}

// A long listing against a model built with std::map: tokens stored out of
// order, sharing long prefixes, repeated (the last one wins), naming poses
// that do not exist, and texts that decode from windows-1252.
TEST_F(Report, LongListingMatchesAnOrderedModel) {
  quellmark_dat::ChatPoseTableSource table;
  std::map<std::string, std::string> tokens; // decoded token -> decoded pose
  std::map<std::string, std::string> others; // decoded pose -> decoded other_emote
  // The fixed seed gives the same table in each run: the standard fixes mt19937's sequence, and a
  // plain remainder avoids the distributions, whose results vary between libraries.
  std::mt19937 rng(11);
  const auto pick = [&](int n) { return std::to_string(rng() % static_cast<unsigned>(n)); };
  // Of the 3000 rounds, 429 take the accented prefix and 2571 the other. With 2500 numbers to draw
  // from, at least 71 of those 2571 must repeat an earlier token, and the map assignment then
  // keeps the last pose.
  for (int i = 0; i < 3000; ++i) {
    const std::string n = pick(2500);
    const std::string pose = "pose-with-a-long-shared-prefix-" + pick(1200);
    if (i % 7 == 0) {
      // Windows-1252: E9 reads as U+00E9.
      table.poses.emplace_back("caf\xE9-" + n, pose);
      tokens["caf\xC3\xA9-" + n] = pose;
    } else {
      table.poses.emplace_back("token-" + n, pose);
      tokens["token-" + n] = pose;
    }
  }
  // 1000 draws cannot cover 1200 pose names, so at least 200 have no emote. For a repeated pose
  // the last emote is the one expected.
  for (int i = 0; i < 1000; ++i) {
    const std::string pose = "pose-with-a-long-shared-prefix-" + pick(1200);
    // Bytes 93 and 94 are the curly double quotes of windows-1252, U+201C and U+201D in the model.
    const std::string other = "%s \x93" + std::to_string(i) + "\x94";
    table.emotes.push_back({pose, "m" + std::to_string(i), other});
    others[pose] = "%s \u201C" + std::to_string(i) + "\u201D";
  }
  mount(table);

  std::string expected = "loaded " + std::to_string(tokens.size()) + " soul emote tokens and " +
                         std::to_string(others.size()) + " poses\n";
  // std::string compares its chars as unsigned bytes, so the map walks in the order the listing
  // must have.
  for (const auto& [token, pose] : tokens) {
    const auto other = others.find(pose);
    expected += token + " => " + pose + " => " +
                (other != others.end() ? other->second : "<missing>") + "\n";
  }
  const auto result = run({"--limit", "100000"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, expected);

  // The single resolution goes through the same lookup.
  const auto& [token, pose] = *std::next(tokens.begin(), static_cast<long>(tokens.size() / 2));
  const auto one = run({"--token", token});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_THAT(one.out, StartsWith("token: " + token + "\npose: " + pose + "\n"));
}

TEST_F(Report, UnwritableOutputIsReported) {
  mount(numbered_table(3));
  RunOptions options;
  // On Linux this device can be opened, but each write to it fails with ENOSPC.
  options.stdout_path = "/dev/full";
  const std::string report = "Error: failed to write to standard output\n\nCaused by:\n    No "
                             "space left on device (os error 28)\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {tmp_.path().string()}, {"--token", "t00001", tmp_.path().string()}, {"--version"}}) {
    const auto result = posecat(args, options);
    EXPECT_EQ(result.status, 1) << args.front();
    EXPECT_EQ(result.err, report) << args.front();
  }
}

TEST_F(Report, ClosedPipeEndsQuietly) {
  // Far more than a pipe holds, so the writer meets the closed pipe.
  mount(numbered_table(20000));
  // sh -c assigns the program to $0 and the directory to $1. In the second script the program
  // starts with SIGPIPE ignored, so unless it changes that, the write fails with EPIPE instead of
  // ending the process.
  for (const char* script : {R"("$0" --limit 100000 "$1" | head -n 1)",
                             R"(trap '' PIPE; "$0" --limit 100000 "$1" | head -n 1)"}) {
    const auto result = run_process("/bin/sh", {"-c", script, POSECAT_EXE, tmp_.path().string()});
    // A pipeline's status is that of its last command, head, so the empty error text is what shows
    // that the program ended quietly.
    EXPECT_EQ(result.status, 0) << script;
    EXPECT_EQ(result.out, "loaded 20000 soul emote tokens and 20000 poses\n") << script;
    EXPECT_EQ(result.err, "") << script;
  }
}

} // namespace
} // namespace posecat_test
