#include "text_arena.hpp"

namespace quellmark_dat::detail {

char* TextArena::allocate(std::size_t size) {
  if (size > left_) {
    // A text larger than a block gets a block of its own.
    const std::size_t block = size > kBlock ? size : kBlock;
    blocks_.reserve(blocks_.size() + 1);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
    next_ = blocks_.back().get();
    left_ = block;
  }
  char* const start = next_;
  next_ += size;
  left_ -= size;
  return start;
}

void TextArena::shrink_last(char* start, std::size_t used) noexcept {
  const auto given = static_cast<std::size_t>(next_ - start);
  if (used >= given) return;
  left_ += given - used;
  next_ = start + used;
}

} // namespace quellmark_dat::detail
