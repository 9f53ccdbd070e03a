#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace quellmark_dat::detail {

// Storage for decoded texts that never moves once handed out, so views into
// it stay valid while the arena lives (and when it is moved).
class TextArena {
public:
  // Room for `size` bytes; only the last allocation may be shrunk. Throws
  // std::bad_alloc when the memory cannot be had.
  char* allocate(std::size_t size);

  // Gives back the end of the last allocation, keeping its first `used` bytes.
  void shrink_last(char* start, std::size_t used) noexcept;

private:
  static constexpr std::size_t kBlock = std::size_t{64} << 10;

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

} // namespace quellmark_dat::detail
