#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace xra {

// A set of row numbers below 65,536 (a table's rows are counted in 16
// bits), built by adding rows in ascending order. It is a sorted array
// while small and a bitmap once the array would outgrow the bitmap, so it
// never holds more than 8 KiB beyond its header.
class RowSet {
public:
  static constexpr std::size_t kRows = 65536;

  // Adds `row`, which is not below any row added before; adding the last
  // row again changes nothing.
  void add(std::uint16_t row) {
    if (static_cast<std::int32_t>(row) != last_) add_new(row);
  }
  // Gives back the room the array grew into.
  void shrink();

  std::size_t size() const noexcept { return size_; }
  bool contains(std::uint16_t row) const noexcept;

  // Calls `f(row)` for each row in ascending order until it returns false.
  template <typename F> void for_each(F f) const {
    if (bits_.empty()) {
      for (std::uint16_t row : rows_)
        if (!f(row)) return;
      return;
    }
    for (std::size_t w = 0; w < bits_.size(); ++w) {
      for (std::uint64_t word = bits_[w]; word != 0; word &= word - 1) {
        if (!f(static_cast<std::uint16_t>(w * 64 +
                                          static_cast<std::size_t>(std::countr_zero(word)))))
          return;
      }
    }
  }

  // The rows both sets hold.
  static RowSet intersection(const RowSet& a, const RowSet& b);

private:
  static constexpr std::size_t kWords = kRows / 64;
  static constexpr std::size_t kMaxArray = kWords * 8 / sizeof(std::uint16_t);

  void add_new(std::uint16_t row);
  void to_bitmap();

  std::vector<std::uint16_t> rows_; // ascending, while the set is small
  std::vector<std::uint64_t> bits_; // kWords words once it is not
  std::size_t size_ = 0;
  std::int32_t last_ = -1;
};

} // namespace xra
