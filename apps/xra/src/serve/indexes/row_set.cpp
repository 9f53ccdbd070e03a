/*
 * Keeps a row set in one of two forms, with a non-empty bits_ marking the bitmap. Additions start
 * in the array and move to the bitmap once, at the 4097th row.
 */
#include "serve/indexes/row_set.hpp"

#include <algorithm>

namespace xra {

void RowSet::add_new(std::uint16_t row) {
  last_ = row;
  ++size_;
  if (!bits_.empty()) {
    bits_[row / 64] |= std::uint64_t{1} << (row % 64);
    return;
  }
  rows_.push_back(row);
  if (rows_.size() > kMaxArray) to_bitmap();
}

void RowSet::to_bitmap() {
  bits_.assign(kWords, 0);
  for (std::uint16_t row : rows_)
    bits_[row / 64] |= std::uint64_t{1} << (row % 64);
  // Swapping with an empty vector frees the array's memory, which clear() would keep.
  std::vector<std::uint16_t>().swap(rows_);
}

void RowSet::shrink() {
  rows_.shrink_to_fit();
}

bool RowSet::contains(std::uint16_t row) const noexcept {
  if (!bits_.empty()) return (bits_[row / 64] >> (row % 64) & 1) != 0;
  return std::binary_search(rows_.begin(), rows_.end(), row);
}

RowSet RowSet::intersection(const RowSet& a, const RowSet& b) {
  RowSet both;
  if (!a.bits_.empty() && !b.bits_.empty()) {
    both.bits_.resize(kWords);
    for (std::size_t w = 0; w < kWords; ++w) {
      both.bits_[w] = a.bits_[w] & b.bits_[w];
      both.size_ += static_cast<std::size_t>(std::popcount(both.bits_[w]));
    }
    return both;
  }
  // Walk the array, the smaller of the two when both are arrays.
  const RowSet& walk = !a.bits_.empty() || (b.bits_.empty() && b.size_ < a.size_) ? b : a;
  const RowSet& test = &walk == &a ? b : a;
  // The walk is ascending, as add() requires of its rows.
  for (std::uint16_t row : walk.rows_)
    if (test.contains(row)) both.add(row);
  return both;
}

} // namespace xra
