/*
 * Checks how a listing is ordered: parse_entry_order reads the column and direction from text,
 * order_value turns an entry into a sortable number, and page_in_order cuts one page from the
 * ranked entries.
 */
#include "serve/indexes/entry_order.hpp"

#include "quellmark_dat/archive.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace xra {
namespace {

TEST(EntryOrder, ParsesEachColumnAndDirectionAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<EntryColumn> column;
    bool descending;
  };
  // An empty text means key order, ascending. One leading minus reverses it; a second minus, a
  // capital or a trailing space is refused. A nullopt column marks refusal.
  const Case cases[] = {
      {"", EntryColumn::Key, false},          {"key", EntryColumn::Key, false},
      {"-key", EntryColumn::Key, true},       {"-size", EntryColumn::Size, true},
      {"stored", EntryColumn::Stored, false}, {"ratio", EntryColumn::Ratio, false},
      {"type", EntryColumn::Type, false},     {"-", std::nullopt, false},
      {"Size", std::nullopt, false},          {"--size", std::nullopt, false},
      {"size ", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto order = parse_entry_order(c.text);
    ASSERT_EQ(order.has_value(), c.column.has_value());
    if (!order) continue;
    EXPECT_EQ(order->column, *c.column);
    EXPECT_EQ(order->descending, c.descending);
  }
}

TEST(EntryOrder, RatioOfAnEmptyEntryIsZeroAndALargerStoredCopyRanksAbove) {
  quellmark_dat::XraEntry empty{};
  EXPECT_EQ(order_value(EntryColumn::Ratio, empty, 0), 0u);
  quellmark_dat::XraEntry half{};
  half.size = 4000000000u;
  half.comp_size = 2000000000u;
  quellmark_dat::XraEntry grown{};
  grown.size = 10;
  grown.comp_size = 19;
  // Half gives 2^23, so equal sizes correspond to 2^24 and a grown copy such as 19 / 10 must
  // exceed that. The sizes are near the 32-bit limit, so scaling them needs 64 bits.
  EXPECT_EQ(order_value(EntryColumn::Ratio, half, 0), std::uint64_t{1} << 23);
  EXPECT_GT(order_value(EntryColumn::Ratio, grown, 0), std::uint64_t{1} << 24);
}

TEST(EntryOrder, PagesSortByValueWithTiesInKeyOrder) {
  // values by position: 5 1 5 3 1
  const std::vector<RankedEntry> entries{{5, 0}, {1, 1}, {5, 2}, {3, 3}, {1, 4}};
  struct Case {
    bool descending;
    std::uint64_t offset, limit;
    std::vector<std::uint32_t> page;
  };
  // Descending order reverses the values but keeps ties ascending: 0 and 2 share value 5 and stay
  // in that order. An offset at the end gives an empty page.
  const Case cases[] = {
      {false, 0, 10, {1, 4, 3, 0, 2}},
      {true, 0, 10, {0, 2, 3, 1, 4}},
      {false, 1, 2, {4, 3}},
      {true, 3, 2, {1, 4}},
      {true, 4, 100, {4}},
      {false, 5, 10, {}},
      {false, 2, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.descending << " " << c.offset << " " << c.limit);
    EXPECT_EQ(page_in_order(entries, c.descending, c.offset, c.limit), c.page);
  }
}

} // namespace
} // namespace xra
