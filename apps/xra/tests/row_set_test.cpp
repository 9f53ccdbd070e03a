/*
 * Checks a set of 16-bit row numbers against plain ascending vectors. Rows drawn by pick, or
 * listed by hand, are added one at a time to a RowSet, and rows_of reads them back through
 * for_each, so that both contents and order are compared. Intersections are held against what
 * std::set_intersection gives for the same vectors. The generators have fixed seeds, so a failing
 * draw comes back on the next run.
 */
#include "serve/indexes/row_set.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <vector>

namespace xra {
namespace {

std::vector<std::uint16_t> rows_of(const RowSet& set) {
  std::vector<std::uint16_t> rows;
  // Returning true asks for the next row; a false would end the walk early.
  set.for_each([&](std::uint16_t row) {
    rows.push_back(row);
    return true;
  });
  return rows;
}

// Each row below 65,536 taken with probability `density`, ascending.
std::vector<std::uint16_t> pick(std::mt19937& random, double density) {
  std::bernoulli_distribution take(density);
  std::vector<std::uint16_t> rows;
  // The counter is wider than a row: a 16-bit one would wrap from 65535 to 0 and the loop would
  // not end.
  for (std::size_t row = 0; row < RowSet::kRows; ++row)
    if (take(random)) rows.push_back(static_cast<std::uint16_t>(row));
  return rows;
}

TEST(RowSet, HoldsWhatWasAddedAsArrayAndAsBitmap) {
  // Sizes on either side of the switch to a bitmap (4,096 rows), the
  // first and last rows, and every row.
  std::mt19937 random(7);
  std::vector<std::vector<std::uint16_t>> cases = {{},
                                                   {0},
                                                   {65535},
                                                   {0, 1, 63, 64, 65535},
                                                   pick(random, 0.001),
                                                   pick(random, 0.3),
                                                   pick(random, 1.0)};
  for (std::size_t n :
       {std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, std::size_t{4098}}) {
    std::vector<std::uint16_t> rows;
    // The largest product is 4097 * 15 = 61455, so the cast loses nothing and the rows stay
    // distinct and ascending.
    for (std::size_t i = 0; i < n; ++i)
      rows.push_back(static_cast<std::uint16_t>(i * 15));
    cases.push_back(rows);
  }
  for (const auto& rows : cases) {
    SCOPED_TRACE(rows.size());
    RowSet set;
    for (std::uint16_t row : rows) {
      set.add(row);
      set.add(row); // again: no change
    }
    // Size, order and membership are read after shrink, which must leave them as they were.
    set.shrink();
    EXPECT_EQ(set.size(), rows.size());
    EXPECT_EQ(rows_of(set), rows);
    for (std::uint16_t probe : std::vector<std::uint16_t>{0, 1, 15, 64, 4096, 65535}) {
      EXPECT_EQ(set.contains(probe), std::binary_search(rows.begin(), rows.end(), probe));
    }
    // for_each stops when asked.
    std::size_t seen = 0;
    // The third call returns false, so a longer set is left after three rows; an empty set makes
    // no call.
    set.for_each([&](std::uint16_t) { return ++seen < 3; });
    EXPECT_EQ(seen, std::min<std::size_t>(rows.size(), 3));
  }
}

TEST(RowSet, IntersectionOfEveryPairOfForms) {
  std::mt19937 random(11);
  // Two arrays, two bitmaps and their mixes, either way round.
  const std::vector<std::vector<std::uint16_t>> picks = {
      pick(random, 0.002), pick(random, 0.01), pick(random, 0.2), pick(random, 0.6), {}};
  // Both loops run over all picks, so a set also meets itself and the empty set. The densities
  // give about 130, 650, 13,000 and 39,000 rows, well to either side of the switch to a bitmap.
  for (const auto& a : picks) {
    for (const auto& b : picks) {
      SCOPED_TRACE(std::to_string(a.size()) + " and " + std::to_string(b.size()));
      RowSet sa, sb;
      for (std::uint16_t row : a)
        sa.add(row);
      for (std::uint16_t row : b)
        sb.add(row);
      std::vector<std::uint16_t> both;
      std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
      const RowSet found = RowSet::intersection(sa, sb);
      EXPECT_EQ(found.size(), both.size());
      EXPECT_EQ(rows_of(found), both);
    }
  }
}

} // namespace
} // namespace xra
