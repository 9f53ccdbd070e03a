#include "quellmark_dat/bytes.hpp"

#include <cstdint>
#include <cstring>

#include <sys/mman.h>

namespace quellmark_dat {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::uintptr_t round_up(std::uintptr_t value, std::uintptr_t to) noexcept {
  return (value + to - 1) / to * to;
}

// A private anonymous mapping of at least `size` bytes that starts and ends
// on a 2 MiB boundary, advised for huge pages; `mapped` gets its length.
// Pages come as they are first written, so a buffer larger than what fills
// it costs address space only.
std::uint8_t* map_huge(std::size_t size, std::size_t& mapped) noexcept {
  if (size > SIZE_MAX - 2 * kHugePage) return nullptr;
  const std::size_t length = round_up(size, kHugePage);
  void* const base = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  // Over-mapped by one huge page so an aligned block fits; the ends go back.
  const auto first = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t start = round_up(first, kHugePage);
  const std::uintptr_t end = first + length + kHugePage;
  if (start > first) (void)::munmap(base, start - first);
  if (end > start + length)
    (void)::munmap(reinterpret_cast<void*>(start + length), end - start - length);
#ifdef MADV_HUGEPAGE
  // Advice only: without it the buffer still works, with 4 KiB pages.
  (void)::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
#endif
  mapped = length;
  return reinterpret_cast<std::uint8_t*>(start);
}

} // namespace

void Bytes::Release::operator()(std::uint8_t* p) const noexcept {
  if (mapped != 0) {
    (void)::munmap(p, mapped);
  } else {
    std::free(p);
  }
}

Bytes Bytes::uninitialized(std::size_t size) noexcept {
  Bytes bytes;
  if (size == 0) return bytes;
  if (size >= kHugePage) {
    std::size_t mapped = 0;
    std::uint8_t* const data = map_huge(size, mapped);
    bytes.data_ = std::unique_ptr<std::uint8_t[], Release>(data, Release{mapped});
  } else {
    // malloc leaves the memory untouched.
    bytes.data_.reset(static_cast<std::uint8_t*>(std::malloc(size)));
  }
  if (bytes.data_)
    bytes.size_ = size;
  else
    bytes.failed_ = true;
  return bytes;
}

Bytes Bytes::copy_of(std::span<const std::uint8_t> data) {
  Bytes bytes = uninitialized(data.size());
  if (bytes.data_) std::memcpy(bytes.data(), data.data(), data.size());
  return bytes;
}

} // namespace quellmark_dat
