#include "catalog_search.hpp"

#include "quellmark_dat/file_type/chat_pose_table.hpp"
#include "quellmark_dat/file_type/chat_pose_table_writer.hpp"

#include <gtest/gtest.h>

namespace xra {
namespace {

using namespace std::string_literals;

quellmark_content::RaduEmoteCatalog catalog_of(const quellmark_dat::ChatPoseTableSource& source) {
  auto bytes = quellmark_dat::encode_chat_pose_table(source);
  if (!bytes) throw std::runtime_error(bytes.error());
  auto table = quellmark_dat::ChatPoseTable::read(
      quellmark_dat::Bytes::copy_of({bytes->data(), bytes->size()}));
  if (!table) throw std::runtime_error(table.error().to_string());
  return quellmark_content::RaduEmoteCatalog(std::move(*table));
}

TEST(CatalogSearch, MatchesWithinOneFieldOfEachToken) {
  // In byte order: "Wave", "ab" (a pose without emotes), "bow".
  const auto catalog = catalog_of({0x0E000007,
                                   {{"Wave", "wave"}, {"bow", "bow"}, {"ab", "xy"}},
                                   {{"wave", "You wave.", "waves"}, {"bow", "You bow.", ""}}});
  const CatalogSearch search(catalog);
  struct Case {
    std::string needle;
    std::size_t limit;
    std::vector<std::size_t> first;
    std::uint64_t total;
  };
  const std::vector<Case> cases = {
      {"", 10, {0, 1, 2}, 3}, {"", 2, {0, 1}, 3},
      {"WAV", 10, {0}, 1},                        // the token and its texts, without case
      {"you", 10, {0, 2}, 2},                     // my_emote texts
      {"you", 1, {0}, 2},     {"xy", 10, {1}, 1}, // a pose with no entry still matches by name
      {"bxy", 10, {}, 0},                         // "ab" then "xy": no match across fields
      {"b\0x"s, 10, {}, 0},   {"s\0"s, 10, {}, 0},
      {"nothing", 10, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needle);
    const auto found = search.find(c.needle, c.limit);
    EXPECT_EQ(found.first, c.first);
    EXPECT_EQ(found.total, c.total);
  }
}

} // namespace
} // namespace xra
