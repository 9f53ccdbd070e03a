/*
 * Runs the catalog-diff and catalog-history commands on small archives and compares their output,
 * error text and exit status with expected values. A table description is encoded by table_bytes,
 * written into a build directory's archive, and the directory's path is passed to the command.
 * kOld and kNew are the shared pair of tables, and kChanges is the full text expected between
 * them, so an edit to one table has to be carried into the text and into the counts and indexes
 * used further down. Exit status follows one scheme: 0 for no change, 1 for a change, 2 for a
 * build that can't be read or a filter that can't be used.
 */
#include "content_fixture.hpp"

#include "quellmark_dat/file_type/chat_pose_table_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace xra_test {
namespace {

namespace fs = std::filesystem;
using quellmark_dat::ChatPoseTableSource;
using ::testing::HasSubstr;

// An encoding error is thrown, so a table that can't be encoded stops the test here instead of
// reaching an archive and looking like a failure of the command.
std::string table_bytes(const ChatPoseTableSource& source) {
  auto bytes = quellmark_dat::encode_chat_pose_table(source);
  if (!bytes) throw std::runtime_error(bytes.error());
  // The iterator pair copies every byte, including zeros, which a conversion through a C string
  // would cut at.
  return {bytes->begin(), bytes->end()};
}

// Two gaps here are deliberate inputs. The token cower points at a pose with no texts, so giving
// it texts later counts as an added pose. The pose salute has texts but no token, so greet can be
// re-pointed to it without a pose being added.
const ChatPoseTableSource kOld{0x0E000007,
                               {{"wave", "wave"},
                                {"hi", "wave"},
                                {"bored", "yawn"},
                                {"sit", "sit"},
                                {"rest", "sit"},
                                {"cower", "cower"},
                                {"zzz", "sleep"},
                                {"no", "headshake"},
                                {"disagree", "headshake"},
                                {"greet", "wave"}},
                               {{"wave", "You wave.", "waves."},
                                {"yawn", "You yawn.", "yawns."},
                                {"sit", "You sit.", "sits."},
                                {"sleep", "You doze off.", "dozes off."},
                                {"headshake", "You shake your head.", "shakes their head."},
                                {"salute", "You salute.", "salutes."}}};

// Every kind of change from kOld: zzz removed, wink added, greet
// re-pointed, sit reworded, cower described, yawn gone, headshake renamed.
const ChatPoseTableSource kNew{0x0E000007,
                               {{"wave", "wave"},
                                {"hi", "wave"},
                                {"bored", "yawn"},
                                {"sit", "sit"},
                                {"rest", "sit"},
                                {"cower", "cower"},
                                {"no", "shake_head"},
                                {"disagree", "shake_head"},
                                {"greet", "salute"},
                                {"wink", "wink"}},
                               {{"wave", "You wave.", "waves."},
                                {"sit", "You sit down.", "sits down."},
                                {"sleep", "You doze off.", "dozes off."},
                                {"shake_head", "You shake your head.", "shakes their head."},
                                {"salute", "You salute.", "salutes."},
                                {"cower", "You cower.", "cowers."},
                                {"wink", "You wink.", "winks."}}};

// The 4 tokens changed through their pose are bored (yawn is gone), cower (its pose gains texts),
// rest and sit (sit is reworded). They get no token block and show up only in the tokens line of
// the pose's block. The tokens no and disagree follow the rename with the same texts and aren't
// counted. The pose sleep stays in both tables, so removing zzz removes no pose. Token blocks come
// first, then pose blocks, each group sorted by name, with a blank line before each block.
const std::string kChanges =
    R"(tokens: 1 added, 1 removed, 1 re-pointed, 4 changed through their pose
poses: 2 added, 1 removed, 1 changed, 1 renamed

re-pointed token greet
  pose         wave -> salute
  my_emote     You wave. -> You salute.
  other_emote  waves. -> salutes.

added token wink
  pose         wink
  my_emote     You wink.
  other_emote  winks.

removed token zzz
  pose         sleep
  my_emote     You doze off.
  other_emote  dozes off.

added pose cower
  my_emote     You cower.
  other_emote  cowers.
  tokens       cower

renamed pose headshake -> shake_head
  my_emote     You shake your head.
  other_emote  shakes their head.
  tokens       disagree, no

changed pose sit
  my_emote     You sit. -> You sit down.
  other_emote  sits. -> sits down.
  tokens       rest, sit

added pose wink
  my_emote     You wink.
  other_emote  winks.

removed pose yawn
  my_emote     You yawn.
  other_emote  yawns.
  tokens       bored
)";

// Googletest makes a new fixture object for each test, so directory names such as "one" and "two"
// can be reused from test to test without meeting each other's archives.
class CatalogDiffTest : public ::testing::Test {
protected:
  // A build directory whose base.xra holds `table`.
  std::string build(std::string_view name, const ChatPoseTableSource& table, bool compress = true) {
    fs::create_directories(dir / name);
    // The table goes in under the same entry name and id whichever build it is, so two builds made
    // here differ only in directory, table content and compression.
    write_archive(dir, std::string(name) + "/base.xra",
                  {entry("zuz/portal", 0x0E000007, table_bytes(table), compress)});
    return (dir / name).string();
  }
  // Gives the same string that build returns, for directories that a test fills by hand or leaves
  // out on purpose.
  std::string path(std::string_view name) const { return (dir / name).string(); }

  // The head of a comparison whose both sides are served by base.xra.
  static std::string head(const std::string& old_dir, const std::string& new_dir) {
    // The command repeats the directory exactly as it was given, so expected text must be built
    // from the same strings that are passed as arguments.
    return "old " + old_dir + ": chat pose table served by " + old_dir +
           "/base.xra\n"
           "new " +
           new_dir + ": chat pose table served by " + new_dir + "/base.xra\n";
  }

  posecat_test::TempDir dir;
};

// Status 1 reports that differences were found and isn't a failure, which is why the error output
// has to be empty at the same time.
TEST_F(CatalogDiffTest, ShowsCountsThenEveryChangeInKeyOrder) {
  const auto a = build("one", kOld);
  const auto b = build("two", kNew);
  const auto result = xra({"catalog-diff", a, b});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, head(a, b) + kChanges);
}

TEST_F(CatalogDiffTest, EqualCatalogsStoredDifferentlyAreNoChange) {
  // The same texts, stored uncompressed, in another order, one of them in
  // UTF-16 after a byte-order mark.
  ChatPoseTableSource same = kOld;
  // Reversing the pairs changes the encoder's input order but no token's pose, so a comparison by
  // position would report changes where one by token reports none.
  std::reverse(same.poses.begin(), same.poses.end());
  // The explicit length is needed because the literal holds zero bytes and would otherwise end
  // after the Y. It is 2 bytes of mark plus 9 characters of 2 bytes each, 20 in all, and decodes
  // to the "You wave." that kOld has.
  same.emotes[0].my_emote = std::string("\xFF\xFEY\0o\0u\0 \0w\0a\0v\0e\0.\0", 20);
  const auto a = build("one", kOld);
  const auto b = build("two", same, false);
  const auto result = xra({"catalog-diff", a, b});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, head(a, b) +
                            "tokens: 0 added, 0 removed, 0 re-pointed, 0 changed through their "
                            "pose\nposes: 0 added, 0 removed, 0 changed, 0 renamed\n");
}

// The served table is the same in all the builds here, so the counts stay at zero and status 1
// comes from the serving archive alone.
TEST_F(CatalogDiffTest, AChangedServingArchiveIsAChangeOnItsOwn) {
  const auto a = build("one", kOld);
  // The second build serves the same table from another archive, and the
  // third only from a fallback copy.
  fs::create_directories(dir / "two");
  write_archive(dir, "two/patch.xra", {entry("zuz/portal", 0x0E000007, table_bytes(kOld))});
  // This base.xra holds no chat pose table, so the file name that served the first build exists
  // here too but can't serve this one.
  write_archive(dir, "two/base.xra", {entry("zuz/notes", 1, "n")});
  fs::create_directories(dir / "three");
  // The last argument marks the entry as a fallback copy. No other archive in this directory has
  // the table, so the fallback is what gets served, and the output says so both in the head and in
  // the serving line.
  write_archive(dir, "three/legacy.xra",
                {entry("zuz/portal", 0x0E000007, table_bytes(kOld), true, true),
                 entry("zuz/legacy", 1, "l")});
  write_archive(dir, "three/notes.xra", {entry("zuz/notes", 1, "n")});
  const std::string counts = "tokens: 0 added, 0 removed, 0 re-pointed, 0 changed through their "
                             "pose\nposes: 0 added, 0 removed, 0 changed, 0 renamed\n";

  const auto moved = xra({"catalog-diff", a, path("two")});
  EXPECT_EQ(moved.err, "");
  EXPECT_EQ(moved.status, 1);
  EXPECT_EQ(moved.out, "old " + a + ": chat pose table served by " + a +
                           "/base.xra\n"
                           "new " +
                           path("two") + ": chat pose table served by " + path("two") +
                           "/patch.xra\n"
                           "serving archive changed: regular copy in base.xra -> regular copy "
                           "in patch.xra\n" +
                           counts);

  const auto fallback = xra({"catalog-diff", path("two"), path("three")});
  EXPECT_EQ(fallback.status, 1);
  EXPECT_EQ(fallback.out, "old " + path("two") + ": chat pose table served by " + path("two") +
                              "/patch.xra\n"
                              "new " +
                              path("three") + ": chat pose table served by " + path("three") +
                              "/legacy.xra (fallback copy)\n"
                              "serving archive changed: regular copy in patch.xra -> fallback "
                              "copy in legacy.xra\n" +
                              counts);

  // The same archive name in two builds is the same serving archive.
  const auto same = xra({"catalog-diff", a, build("four", kOld)});
  // The full paths differ, one/base.xra against four/base.xra, so status 0 shows that the
  // directory takes no part in deciding whether the serving archive changed.
  EXPECT_EQ(same.status, 0) << same.out;
}

TEST_F(CatalogDiffTest, ASideThatFailsGetsPosecatsReportUnderItsName) {
  const auto good = build("good", kOld);
  fs::create_directories(dir / "empty");
  write_archive(dir, "empty/notes.xra", {entry("zuz/notes", 1, "n")});
  // A table cut short inside its emotes.
  const std::string bytes = table_bytes(kOld);
  fs::create_directories(dir / "cut");
  // The bytes are shortened before the entry is made, so the archive itself is well formed and the
  // failure comes from reading the table.
  write_archive(dir, "cut/base.xra",
                {entry("zuz/portal", 0x0E000007, bytes.substr(0, bytes.size() - 6))});

  // The args are the two sides in command order, side is the wording expected for the one that
  // fails, and failing is its path, which is also given to posecat alone.
  struct Case {
    std::vector<std::string> args;
    std::string side;
    std::string failing;
  };
  const std::vector<Case> cases = {
      {{good, path("empty")}, "the new side", path("empty")},
      {{path("cut"), good}, "the old side", path("cut")},
      {{path("missing"), good}, "the old side", path("missing")},
      // Mounted as posecat mounts it: a name without the extension means
      // the archive with it.
      {{good, path("cut/base")}, "the new side", path("cut/base")},
  };
  for (const Case& c : cases) {
    // The expected report is taken from a real posecat run on the same path, so the test holds the
    // two programs to the same wording without spelling it out here.
    const auto posecat = posecat_test::run_process(POSECAT_EXE, {c.failing});
    ASSERT_EQ(posecat.status, 1);
    // Without this check an empty posecat report would let the comparison below pass with no
    // reason given to the user.
    ASSERT_THAT(posecat.err, HasSubstr("Error: "));
    std::vector<std::string> args = {"catalog-diff"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = xra(args);
    EXPECT_EQ(result.status, 2) << c.failing;
    // One side is readable in each case, yet nothing about it is printed: both sides must load
    // before any output is written.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.side + ", " + c.failing + ", could not be read:\n" + posecat.err);
  }
}

TEST_F(CatalogDiffTest, FiltersChooseTheBlocksButNotTheCounts) {
  const auto a = build("one", kOld);
  const auto b = build("two", kNew);
  // Cuts kChanges at its first blank line and keeps one newline, which leaves just the two count
  // lines.
  const std::string counts = kChanges.substr(0, kChanges.find("\n\n") + 1);
  // Runs the comparison with the given filters and returns the head lines of the blocks shown. It
  // also checks that status and counts are those of the unfiltered comparison, so a filter that
  // hides every block still gives status 1. The checks inside are EXPECT ones because the ASSERT
  // forms can't be used in a function that returns a value.
  const auto blocks_of = [&](std::vector<std::string> filters) {
    std::vector<std::string> args = {"catalog-diff"};
    args.insert(args.end(), filters.begin(), filters.end());
    args.push_back(a);
    args.push_back(b);
    const auto result = xra(args);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out.rfind(head(a, b) + counts, 0), 0u) << result.out;
    // The head line of each block shown.
    std::vector<std::string> heads;
    std::size_t at = 0;
    // A blank line stands before each block and nowhere else, so the text after each double
    // newline, up to the next newline, is a block's head. The first match is the one after the
    // counts.
    while ((at = result.out.find("\n\n", at)) != std::string::npos) {
      at += 2;
      heads.push_back(result.out.substr(at, result.out.find('\n', at) - at));
    }
    return heads;
  };
  using Heads = std::vector<std::string>;
  EXPECT_EQ(
      blocks_of({"--kind", "removed", "--kind", "renamed"}),
      (Heads{"removed token zzz", "renamed pose headshake -> shake_head", "removed pose yawn"}));
  // The kind "changed" covers re-pointed tokens as well as reworded poses; there is no separate
  // kind for re-pointing in this test.
  EXPECT_EQ(blocks_of({"--kind", "changed"}),
            (Heads{"re-pointed token greet", "changed pose sit"}));
  // A token filter also picks pose blocks that list the token: no keeps its place in the table,
  // but its pose was renamed.
  EXPECT_EQ(blocks_of({"--token", "no"}), (Heads{"renamed pose headshake -> shake_head"}));
  EXPECT_EQ(blocks_of({"--token", "bored"}), (Heads{"removed pose yawn"}));
  // A pose filter looks at the pose a token points at, here the new one: greet went from wave to
  // salute, and salute itself has no block.
  EXPECT_EQ(blocks_of({"--pose", "salute"}), (Heads{"re-pointed token greet"}));
  EXPECT_EQ(blocks_of({"--pose", "shake_head", "--kind", "renamed"}),
            (Heads{"renamed pose headshake -> shake_head"}));
  // Filters of different sorts must all match. The token wink has blocks, but they are additions,
  // so none is left.
  EXPECT_EQ(blocks_of({"--token", "wink", "--kind", "removed"}), Heads{});

  // The first value is an unknown kind. The other two aren't valid UTF-8: 0xFF can't occur in it
  // at all, and 0xC3 needs a following byte. Each must be refused before anything is printed.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--kind", "moved"}, {"--token", "\xff"}, {"--pose", "\xc3"}}) {
    std::vector<std::string> args = {"catalog-diff"};
    args.insert(args.end(), bad.begin(), bad.end());
    args.push_back(a);
    args.push_back(b);
    const auto result = xra(args);
    EXPECT_EQ(result.status, 2) << bad[1];
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(CatalogDiffTest, JsonHasTheCatalogsVocabulary) {
  const auto a = build("one", kOld);
  const auto b = build("two", kNew);
  const auto result = xra({"catalog-diff", "--json", a, b});
  EXPECT_EQ(result.status, 1);
  const auto json = nlohmann::json::parse(result.out);
  EXPECT_EQ(json["old"],
            (nlohmann::json{{"source", a}, {"served_by", a + "/base.xra"}, {"fallback", false}}));
  EXPECT_EQ(json["new"]["source"], b);
  EXPECT_EQ(json["serving_changed"], false);
  EXPECT_EQ(json["counts"]["tokens"],
            (nlohmann::json{
                {"added", 1}, {"removed", 1}, {"re_pointed", 1}, {"changed_through_pose", 4}}));
  EXPECT_EQ(json["counts"]["poses"],
            (nlohmann::json{{"added", 2}, {"removed", 1}, {"changed", 1}, {"renamed", 1}}));
  const auto& changes = json["changes"];
  // Three token changes come first (greet, wink, zzz), then five pose changes (cower, headshake,
  // sit, wink, yawn). The indexes used below depend on that order.
  ASSERT_EQ(changes.size(), 8u);
  // A re-pointed token is plain "changed" here and is told apart only in the counts.
  EXPECT_EQ(changes[0], nlohmann::json::parse(R"({"change": "changed", "token": "greet",
      "old": {"token": "greet", "pose": "wave", "my_emote": "You wave.", "other_emote": "waves."},
      "new": {"token": "greet", "pose": "salute", "my_emote": "You salute.", "other_emote": "salutes."}})"));
  EXPECT_EQ(changes[1]["change"], "added");
  // An added item has no "old" key at all, rather than a null one, so readers must test for its
  // presence.
  EXPECT_FALSE(changes[1].contains("old"));
  // A renamed pose is filed under its old name; the new name is found only inside "new".
  EXPECT_EQ(changes[4], nlohmann::json::parse(R"({"change": "renamed", "pose": "headshake",
      "old": {"pose": "headshake", "my_emote": "You shake your head.", "other_emote": "shakes their head."},
      "new": {"pose": "shake_head", "my_emote": "You shake your head.", "other_emote": "shakes their head."},
      "tokens": ["disagree", "no"]})"));
  EXPECT_EQ(changes[7], nlohmann::json::parse(R"({"change": "removed", "pose": "yawn",
      "old": {"pose": "yawn", "my_emote": "You yawn.", "other_emote": "yawns."},
      "tokens": ["bored"]})"));

  // A token whose pose has no texts has null ones, as in the catalog's rows.
  const auto missing = xra({"catalog-diff", "--json", "--token", "cower", b, a});
  const auto back = nlohmann::json::parse(missing.out);
  ASSERT_EQ(back["changes"].size(), 1u);
  EXPECT_EQ(back["changes"][0]["pose"], "cower");
  EXPECT_EQ(back["changes"][0]["change"], "removed");
  EXPECT_EQ(back["changes"][0]["tokens"], nlohmann::json::array({"cower"}));
}

// The last argument of run_with_terminal chooses whether the output is a terminal. Piped output
// must keep the archive's bytes as they are, for programs that read it, while on a terminal
// control bytes are written as visible \x escapes.
TEST_F(CatalogDiffTest, ArchiveTextIsEscapedOnATerminal) {
  ChatPoseTableSource hostile = kOld;
  hostile.poses.emplace_back("bell\x07", "wave");
  hostile.emotes[0].other_emote = "waves\x1b[2J";
  const auto a = build("one", kOld);
  const auto b = build("two", hostile);
  const auto piped = run_with_terminal(XRA_EXE, {"catalog-diff", "--kind", "added", a, b}, false);
  EXPECT_THAT(piped.out, HasSubstr("added token bell\x07\n"));
  const auto shown = run_with_terminal(XRA_EXE, {"catalog-diff", a, b}, true);
  EXPECT_THAT(shown.out, HasSubstr("added token bell\\x07"));
  EXPECT_THAT(shown.out, HasSubstr("waves. -> waves\\x1B[2J"));
  // Looks at the whole output, not just the changed lines, so any raw escape byte fails the test,
  // including one from colouring.
  EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);
}

// ---- History ----

TEST_F(CatalogDiffTest, HistoryComparesEachBuildWithTheOneBefore) {
  const auto one = build("one", kOld);
  const auto two = build("two", kNew);
  const auto three = build("three", kNew);
  ChatPoseTableSource back = kNew;
  // The erased pair is found by position, so it depends on hi staying second in kNew. Its pose
  // wave is still used and still has texts, so one token is removed and no pose changes.
  back.poses.erase(back.poses.begin() + 1); // hi
  const auto four = build("four", back);

  const auto result = xra({"catalog-history", one, two, three, four});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  const std::string nothing = "tokens: 0 added, 0 removed, 0 re-pointed, 0 changed through their "
                              "pose\nposes: 0 added, 0 removed, 0 changed, 0 renamed\n";
  // Four builds give three comparisons, separated by a blank line. The middle one has no changes
  // but is still printed with its zero counts.
  EXPECT_EQ(result.out, head(one, two) + kChanges + "\n" + head(two, three) + nothing + "\n" +
                            head(three, four) +
                            "tokens: 0 added, 1 removed, 0 re-pointed, 0 changed through their "
                            "pose\nposes: 0 added, 0 removed, 0 changed, 0 renamed\n\n"
                            "removed token hi\n"
                            "  pose         wave\n"
                            "  my_emote     You wave.\n"
                            "  other_emote  waves.\n");

  const auto json = xra({"catalog-history", "--json", "--kind", "renamed", one, two, three});
  // The last step here has no changes, so status 1 shows that a change in any step is enough.
  EXPECT_EQ(json.status, 1);
  const auto steps = nlohmann::json::parse(json.out)["steps"];
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0]["old"]["source"], one);
  EXPECT_EQ(steps[0]["changes"].size(), 1u);
  // A step left without matching changes stays in the list with an empty array, so steps keep
  // matching pairs of builds by position.
  EXPECT_EQ(steps[1]["changes"].size(), 0u);

  const auto same = xra({"catalog-history", two, three});
  EXPECT_EQ(same.status, 0);
  // A single build has nothing before it to be compared with, which is an empty result and not an
  // error.
  const auto alone = xra({"catalog-history", two});
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.out, "");
}

TEST_F(CatalogDiffTest, HistoryOfATokenShowsOnlyWhereItChanged) {
  ChatPoseTableSource without = kOld;
  // Only the token greet is taken out; its pose wave remains, so the later "appears" and
  // "disappears" can only come from the token.
  std::erase_if(without.poses, [](const auto& pair) { return pair.first == "greet"; });
  const auto one = build("one", without);
  const auto two = build("two", kOld);
  const auto three = build("three", kOld);
  const auto four = build("four", kNew);
  const auto five = build("five", without);

  const auto result = xra({"catalog-history", "--token", "greet", one, two, three, four, five});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  // Builds one and three print nothing: the token is absent from the first, and the third equals
  // the second. A change shows just the new state, without the "old -> new" form of catalog-diff.
  EXPECT_EQ(result.out, two +
                            ": appears\n"
                            "  pose         wave\n"
                            "  my_emote     You wave.\n"
                            "  other_emote  waves.\n" +
                            four +
                            ": changes\n"
                            "  pose         salute\n"
                            "  my_emote     You salute.\n"
                            "  other_emote  salutes.\n" +
                            five + ": disappears\n");

  // A token that is there from the first build and never changes.
  const auto steady = xra({"catalog-history", "--json", "--token", "wave", one, two, four});
  // Being there in the first build is listed as "appears" but doesn't count as a change, so the
  // status is 0. Build four uses kNew, where other tokens differ, and that has no effect on this
  // token's history.
  EXPECT_EQ(steady.status, 0);
  EXPECT_EQ(nlohmann::json::parse(steady.out),
            nlohmann::json::parse(R"({"token": "wave", "steps": [{"build": ")" + one +
                                  R"(", "change": "appears", "resolution": {"token": "wave",
                                  "pose": "wave", "my_emote": "You wave.", "other_emote": "waves."}}]})"));
}

TEST_F(CatalogDiffTest, HistoryNamesTheBuildThatFailsAfterWritingTheOnesBefore) {
  const auto one = build("one", kOld);
  const auto two = build("two", kNew);
  fs::create_directories(dir / "empty");
  write_archive(dir, "empty/notes.xra", {entry("zuz/notes", 1, "n")});
  const auto posecat = posecat_test::run_process(POSECAT_EXE, {path("empty")});
  const auto result = xra({"catalog-history", one, two, path("empty"), one});
  EXPECT_EQ(result.status, 2);
  // The first pair is already written when the third build fails. The pair that includes the
  // failing build leaves no head and no separating blank line behind.
  EXPECT_EQ(result.out, head(one, two) + kChanges);
  // Builds are numbered from 1 in the order given, and the total counts arguments, so the repeated
  // path makes it 4.
  EXPECT_EQ(result.err, "build 3 of 4, " + path("empty") + ", could not be read:\n" + posecat.err);
}

} // namespace
} // namespace xra_test
