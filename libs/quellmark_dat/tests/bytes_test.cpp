#include "quellmark_dat/bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quellmark_dat {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Large buffers are carved from the last one freed: buffers alive together
// must never share a byte, and each keeps what was written to it while the
// others are made and freed around it.
TEST(Bytes, LargeBuffersMadeFromAFreedOneStayApart) {
  Bytes first = Bytes::uninitialized(12 * kMiB);
  ASSERT_TRUE(first.ok());
  first = Bytes();
  // Sizes that fit the freed buffer together, one that does not, one odd.
  const std::vector<std::size_t> sizes{4 * kMiB, 6 * kMiB, 3 * kMiB + 5, 16 * kMiB};
  std::vector<Bytes> live;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    live.push_back(Bytes::uninitialized(sizes[i]));
    ASSERT_TRUE(live.back().ok());
    ASSERT_EQ(live.back().size(), sizes[i]);
    std::ranges::fill(live.back().span(), static_cast<std::uint8_t>(i + 1));
  }
  live.erase(live.begin() + 1); // frees one between the others
  live.push_back(Bytes::uninitialized(2 * kMiB));
  std::ranges::fill(live.back().span(), std::uint8_t{0xEE});
  const std::vector<std::uint8_t> fills{1, 3, 4, 0xEE};
  for (std::size_t i = 0; i < live.size(); ++i) {
    const auto bytes = live[i].span();
    EXPECT_EQ(std::ranges::count(bytes, fills[i]), static_cast<std::ptrdiff_t>(bytes.size()))
        << "buffer " << i;
  }
}

} // namespace
} // namespace quellmark_dat
