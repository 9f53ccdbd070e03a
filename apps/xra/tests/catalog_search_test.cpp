#include "serve/indexes/catalog_search.hpp"

#include "quellmark_dat/file_type/chat_pose_table.hpp"
#include "quellmark_dat/file_type/chat_pose_table_writer.hpp"

#include <gtest/gtest.h>
#include <random>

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

// Every row's fields, folded, checked one by one: the rows the search must
// give, however it finds them.
std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::vector<std::string>>
folded_fields(const quellmark_content::RaduEmoteCatalog& catalog) {
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 0; i < catalog.token_count(); ++i) {
    const auto r = catalog.resolve_at(i);
    rows.push_back({folded(r.token), folded(r.pose), folded(r.my_emote.value_or("")),
                    folded(r.other_emote.value_or(""))});
  }
  return rows;
}

std::vector<std::size_t> reference_rows(const std::vector<std::vector<std::string>>& rows,
                                        std::string_view needle) {
  const std::string n = folded(needle);
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const std::string& field : rows[i]) {
      if (field.find(n) != std::string::npos) {
        hits.push_back(i);
        break;
      }
    }
  }
  return hits;
}

TEST(CatalogSearch, AgreesWithAFieldByFieldScan) {
  // Enough tokens over few letters that common runs are held by thousands
  // of rows and rare ones by a handful; upper case, NUL and bytes above
  // 0x7F among them, and poses without texts.
  std::mt19937 random(25);
  const std::string letters = "abAB\0\xE9 c"s;
  const auto text = [&](std::size_t most) {
    std::string made(random() % (most + 1), ' ');
    for (char& c : made)
      c = letters[random() % letters.size()];
    return made;
  };
  quellmark_dat::ChatPoseTableSource source{0x0E000007, {}, {}};
  for (std::size_t i = 0; i < 9000; ++i) {
    const std::string pose = "p" + std::to_string(i % 3000) + text(3);
    source.poses.emplace_back("t" + std::to_string(i) + text(6), pose);
    // Some texts in UTF-8 beyond ASCII: only ASCII letters fold.
    const std::string other = i % 7 == 0 ? "Caf\xC3\xA9 \xE2\x98\x95" + text(4) : text(12);
    if (i % 3 != 0) source.emotes.push_back({pose, text(12), other});
  }
  const auto catalog = catalog_of(source);
  const CatalogSearch search(catalog);
  const auto rows = folded_fields(catalog);

  std::vector<std::string> needles = {
      "a", "B", "\0"s, "\xE9", " ", "ab", "AB", "a\0"s, "aba", "abab", "ABBA", "a b a", "t1", "T12",
      "p29", "\xE9\xE9\xE9\xE9", "zz", "abzz", "ba\0a"s, "",
      // Whole and cut UTF-8 sequences; É is not folded to é.
      "\xC3\xA9", "\xC3", "\xA9 \xE2", "\xE2\x98\x95", "caf\xC3\xA9 \xE2\x98\x95", "CAF\xC3\xA9",
      "CAF\xC3\x89", "caf", "t1", "t", "\xFF", "\xFF\xFE"};
  for (int i = 0; i < 100; ++i)
    needles.push_back(text(8));
  for (const std::string& needle : needles) {
    const auto hits = reference_rows(rows, needle);
    // A page from the start, one inside and one past the last match.
    for (std::size_t offset : {std::size_t{0}, std::size_t{3}, hits.size() + 1}) {
      for (std::size_t limit : {std::size_t{0}, std::size_t{7}, std::size_t{1000}}) {
        SCOPED_TRACE(testing::PrintToString(needle) + " offset " + std::to_string(offset) +
                     " limit " + std::to_string(limit));
        const auto found = search.find(needle, limit, offset);
        EXPECT_EQ(found.total, hits.size());
        const std::size_t from = std::min(offset, hits.size());
        const std::size_t to = std::min(from + limit, hits.size());
        EXPECT_EQ(found.first,
                  std::vector<std::size_t>(hits.begin() + static_cast<std::ptrdiff_t>(from),
                                           hits.begin() + static_cast<std::ptrdiff_t>(to)));
      }
    }
  }
}

} // namespace
} // namespace xra
