/*
 * Packs small chat pose tables into archives, mounts them from a temporary directory and checks
 * the catalog read back through the repository. Most tests start from one sample table, and a
 * helper packs, mounts and reads it in one step; tests that need two archives or a look at the
 * repository do those steps by hand. The checks cover entry order, the choice between archives
 * holding the same key, and the error sentence with its causes. The last group reads the sample
 * afresh for each test and looks tokens up in it.
 */
#include "content_fixtures.hpp"

#include "quellmark_content/radu_emote.hpp"
#include "quellmark_content/repository.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace quellmark_content::repository {
namespace {

using quellmark_dat::ChatPoseTableSource;
using quellmark_dat::XraWriteEntry;
using test::archive_image;
using test::chat_pose_table;
using test::describe;
using test::shown;
using test::table_entry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The top message of a failed catalog read, whether the table is missing, unreadable or malformed;
// only the causes beneath it tell these apart.
constexpr std::string_view kLoadSentence = "failed to load chat pose table for soul emote catalog";

// A UTF-8 text behind the byte-order mark, so the table's decoder keeps it.
const std::string kEAcute = "\xC3\xA9";

// The rows are out of order on purpose and each serves a case: "wave", "Wave" and "wav" differ by
// case or length, "~x" names a pose without texts, "bow" has an empty text, and "unused" is a pose
// no token names. Changing a row shifts the indexes the tests use.
ChatPoseTableSource sample_table() {
  return ChatPoseTableSource{
      .id = 7,
      .poses = {{"wave", "greet"},
                {"Wave", "greet"},
                {"wav", "short"},
                {"~x", "lost"},
                {"\xEF\xBB\xBF" + kEAcute, "accent"},
                {"bow", "bow"}},
      .emotes = {{"greet", "You wave.", "%s waves."},
                 {"bow", "", "%s bows."},
                 {"accent", "\xEF\xBB\xBF" + kEAcute, "x"},
                 {"unused", "a", "b"}},
  };
}

// A failed mount and a failed read come back through the same error, so a test that expects a
// failure must also check the message to know which step failed.
std::expected<RaduEmoteCatalog, Error> catalog_from(std::vector<XraWriteEntry> entries) {
  posecat_test::TempDir dir;
  dir.write("content.xra", archive_image(std::move(entries)));
  auto repository = ContentRepository::from_xra_dir(dir.path());
  if (!repository) return std::unexpected(std::move(repository.error()));
  // The catalog outlives the repository and its archives.
  return repository->read_radu_emote_catalog();
}

// Keeps the catalog's own order, without sorting, so that comparing the result also tests the
// order. The keys are copied into strings and no longer depend on the catalog.
std::vector<std::string> token_keys(const RaduEmoteCatalog& catalog) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < catalog.token_count(); ++i)
    keys.emplace_back(catalog.token(i).token);
  return keys;
}

std::vector<std::string> pose_keys(const RaduEmoteCatalog& catalog) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < catalog.pose_count(); ++i)
    keys.emplace_back(catalog.pose(i).pose);
  return keys;
}

// The entry is stored compressed, so the read has to unpack it before the table can be decoded.
TEST(CatalogReadTest, BuildsOrderedCatalogFromTheTable) {
  auto entry = table_entry(chat_pose_table(sample_table()));
  entry.compress = true;
  auto catalog = catalog_from({std::move(entry)});

  ASSERT_TRUE(catalog.has_value()) << describe(catalog.error());
  // Raw byte order: upper case before lower case, a prefix before its
  // extensions, bytes above 0x7F last.
  EXPECT_THAT(token_keys(*catalog), ElementsAre("Wave", "bow", "wav", "wave", "~x", kEAcute));
  // Poses are ordered apart from tokens, and "unused" is listed although no token leads to it. The
  // indexes below follow these two lists: token 3 is "wave", pose 2 is "greet" and pose 0 is
  // "accent".
  EXPECT_THAT(pose_keys(*catalog), ElementsAre("accent", "bow", "greet", "unused"));
  EXPECT_EQ(catalog->token(3).pose, "greet");
  EXPECT_EQ(catalog->pose(2).my_emote, "You wave.");
  EXPECT_EQ(catalog->pose(2).other_emote, "%s waves.");
  // The sample's text starts with a byte-order mark; only the two bytes after it are expected
  // back.
  EXPECT_EQ(catalog->pose(0).my_emote, kEAcute);
}

TEST(CatalogReadTest, IgnoresBytesAfterTheTable) {
  auto bytes = chat_pose_table(sample_table());
  const auto plain = catalog_from({table_entry(bytes)});
  // The five bytes become part of the entry's contents, so the decoder is handed a longer buffer
  // than the table fills and must stop at the table's end without an error.
  bytes.insert(bytes.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x01});
  const auto padded = catalog_from({table_entry(bytes)});

  ASSERT_TRUE(plain.has_value()) << describe(plain.error());
  ASSERT_TRUE(padded.has_value()) << describe(padded.error());
  EXPECT_EQ(token_keys(*padded), token_keys(*plain));
  EXPECT_EQ(pose_keys(*padded), pose_keys(*plain));
}

// A table without rows is a valid catalog, not a failed read, and even the empty token finds
// nothing in it.
TEST(CatalogReadTest, EmptyTableGivesEmptyCatalog) {
  auto catalog = catalog_from({table_entry(chat_pose_table({}))});

  ASSERT_TRUE(catalog.has_value()) << describe(catalog.error());
  EXPECT_EQ(catalog->token_count(), 0u);
  EXPECT_EQ(catalog->pose_count(), 0u);
  EXPECT_FALSE(catalog->resolve("").has_value());
  EXPECT_FALSE(catalog->resolve("wave").has_value());
}

TEST(CatalogReadTest, NonFallbackCopyWinsOverEarlierFallback) {
  posecat_test::TempDir dir;
  auto fallback = table_entry(chat_pose_table({.poses = {{"old", "old"}}, .emotes = {}}));
  // Both archives expose one namespace, so their paths decide the mount order and "a.xra" comes
  // first. Without this flag its copy would be chosen and the catalog would hold "old".
  fallback.fallback = true;
  dir.write("a.xra", archive_image({fallback}));
  dir.write(
      "b.xra",
      archive_image({table_entry(chat_pose_table({.poses = {{"new", "new"}}, .emotes = {}}))}));

  auto repository = ContentRepository::from_xra_dir(dir.path());
  ASSERT_TRUE(repository.has_value()) << describe(repository.error());
  ASSERT_TRUE(repository->sources()[0].reader()->has_namespace("zuz/portal"));
  auto catalog = repository->read_radu_emote_catalog();

  ASSERT_TRUE(catalog.has_value()) << describe(catalog.error());
  EXPECT_THAT(token_keys(*catalog), ElementsAre("new"));
}

// Each archive misses the key by one part: the first has the right id under a longer namespace,
// the second the right namespace with an id one higher. Both parts must match exactly.
TEST(CatalogReadTest, ReportsTheTableMissingFromEveryMountedNamespace) {
  posecat_test::TempDir dir;
  const auto table = chat_pose_table(sample_table());
  dir.write(
      "other_namespace.xra",
      archive_image({{.namespace_ = "zuz/portals", .file_id = 0x0E000007, .contents = table}}));
  dir.write(
      "other_id.xra",
      archive_image({{.namespace_ = "zuz/portal", .file_id = 0x0E000008, .contents = table}}));
  posecat_test::TempDir empty;

  // A directory with no archives mounts without error, so it fails only at the read, with the same
  // cause as the near misses. The cause names the directory, not an archive.
  for (const auto& path : {dir.path(), empty.path()}) {
    auto repository = ContentRepository::from_xra_dir(path);
    ASSERT_TRUE(repository.has_value()) << describe(repository.error());
    auto catalog = repository->read_radu_emote_catalog();

    ASSERT_FALSE(catalog.has_value()) << path;
    EXPECT_EQ(catalog.error().message(), kLoadSentence);
    EXPECT_THAT(catalog.error().causes(),
                ElementsAre("Missing asset zuz/portal:0x0E000007 (chat pose table) while reading "
                            "client data from " +
                            shown(path) + "."));
  }
}

TEST(CatalogReadTest, ReportsTheChosenSourcesReadFailure) {
  posecat_test::TempDir dir;
  auto entry = table_entry(chat_pose_table(sample_table()));
  entry.compress = true;
  auto image = archive_image({entry});
  // The payload ends the archive; spoil the zstd frame's magic at its start.
  const std::size_t payload_size = image.size() - 24 - 4 - 40 - 60;
  // The four sizes taken off above add up to 128, so this changes the byte at index 128. The XOR
  // with 0xFF flips all its bits, so the result differs whatever the byte was.
  image[image.size() - payload_size] ^= 0xFF;
  dir.write("broken.xra", image);
  // A sound copy later in mount order is not tried once the first is chosen.
  dir.write("sound.xra", archive_image({table_entry(chat_pose_table(sample_table()))}));

  auto repository = ContentRepository::from_xra_dir(dir.path());
  ASSERT_TRUE(repository.has_value()) << describe(repository.error());
  // Both archives mount, because the damaged payload is not unpacked until the entry is read. With
  // one namespace each, "broken.xra" sorts first and its copy is chosen.
  ASSERT_EQ(repository->sources().size(), 2u);
  auto catalog = repository->read_radu_emote_catalog();

  ASSERT_FALSE(catalog.has_value());
  EXPECT_EQ(catalog.error().message(), kLoadSentence);
  EXPECT_THAT(catalog.error().causes(), ElementsAre("Failed to recover compressed file 0E000007"));
}

TEST(CatalogReadTest, ReportsATableThatDoesNotDecode) {
  // Nothing after the pose pairs: the emote count is missing.
  const std::vector<std::uint8_t> truncated = {7,   0,   0, 0, 1, 0, 0,   0,   4,   0,   'w', 'a',
                                               'v', 'e', 0, 0, 5, 0, 'g', 'r', 'e', 'e', 't', 0};
  // The archive around these bytes is well formed, so mounting and reading the entry succeed and
  // the failure comes from the decoder. Its own text, with the field where the bytes ran out, is
  // the last cause.
  auto catalog = catalog_from({table_entry(truncated)});

  ASSERT_FALSE(catalog.has_value());
  EXPECT_EQ(catalog.error().message(), kLoadSentence);
  EXPECT_THAT(catalog.error().causes(),
              ElementsAre("failed to parse chat pose table",
                          "failed to fill whole buffer\n"
                          "While parsing field 'chat_emote_hash' in ChatPoseTable"));
}

// The id is printed with eight hex digits, so 0x1F becomes 0x0000001F. The end of the sentence
// depends on whether a source is given.
TEST(MissingAssetErrorTest, NamesKeyLabelAndSource) {
  const quellmark_dat::ResourceKey key{"zuz/portal", 0x0E000007};
  const Error with_source = missing_asset_error(key, "chat pose table", std::string("content"));
  EXPECT_EQ(with_source.message(), "Missing asset zuz/portal:0x0E000007 (chat pose table) while "
                                   "reading client data from content.");
  EXPECT_THAT(with_source.causes(), IsEmpty());

  const Error without_source = missing_asset_error({"a", 0x1F}, "thing", std::nullopt);
  EXPECT_EQ(without_source.message(),
            "Missing asset a:0x0000001F (thing) in the mounted resource namespaces.");

  // A default-built repository has no source label, so its read must use the wording without one.
  // There the missing asset is a cause, not the message itself.
  const ContentRepository unlabeled;
  auto catalog = unlabeled.read_radu_emote_catalog();
  ASSERT_FALSE(catalog.has_value());
  EXPECT_THAT(catalog.error().causes(),
              ElementsAre("Missing asset zuz/portal:0x0E000007 (chat pose table) in the mounted "
                          "resource namespaces."));
}

// Holds the catalog as a member because the resolved texts are views into it and must not outlive
// it. A fatal failure in SetUp keeps the test body from running on an empty catalog.
class ResolveTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto read = catalog_from({table_entry(chat_pose_table(sample_table()))});
    ASSERT_TRUE(read.has_value()) << describe(read.error());
    catalog = std::move(*read);
  }
  RaduEmoteCatalog catalog;
};

TEST_F(ResolveTest, FollowsTheTokenToItsPose) {
  const auto resolved = catalog.resolve("wave");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->token, "wave");
  EXPECT_EQ(resolved->pose, "greet");
  EXPECT_EQ(resolved->my_emote, "You wave.");
  EXPECT_EQ(resolved->other_emote, "%s waves.");
  // Views into the catalog, not copies.
  EXPECT_EQ(resolved->token.data(), catalog.token(3).token.data());
  // Equal addresses prove the sharing; equal text alone would also hold for a copy.
  EXPECT_EQ(resolved->my_emote->data(), catalog.pose(2).my_emote.data());
}

// An empty text in the table is a value, unlike the absent texts of a pose without an entry.
// Callers can tell the two apart by has_value().
TEST_F(ResolveTest, EmptyEmoteTextIsPresent) {
  const auto resolved = catalog.resolve("bow");
  ASSERT_TRUE(resolved.has_value());
  ASSERT_TRUE(resolved->my_emote.has_value());
  EXPECT_EQ(*resolved->my_emote, "");
  EXPECT_EQ(resolved->other_emote, "%s bows.");
}

TEST_F(ResolveTest, PoseWithoutEntryHasNoEmoteTexts) {
  const auto resolved = catalog.resolve("~x");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->token, "~x");
  EXPECT_EQ(resolved->pose, "lost");
  EXPECT_FALSE(resolved->my_emote.has_value());
  EXPECT_FALSE(resolved->other_emote.has_value());
}

// "Wave" and "wave" lead to the same pose, so the returned token is what shows which row matched.
// The misses cover other case, added spaces, prefixes, longer words and "greet", which is a pose
// but not a token.
TEST_F(ResolveTest, MatchesOnlyTheExactBytes) {
  ASSERT_TRUE(catalog.resolve("Wave").has_value());
  EXPECT_EQ(catalog.resolve("Wave")->token, "Wave");
  for (const char* token : {"WAVE", " wave", "wave ", "wa", "waves", "~", "x", "greet", ""}) {
    EXPECT_FALSE(catalog.resolve(token).has_value()) << token;
  }
  // The explicit length keeps the zero byte in the view; built from a plain C string it would end
  // before that byte and match "wave".
  EXPECT_FALSE(catalog.resolve(std::string_view("wave\0", 5)).has_value());
}

} // namespace
} // namespace quellmark_content::repository
