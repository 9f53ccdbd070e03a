#pragma once

// The pieces of decode_whatwg() that let a caller keep its own storage:
// texts that decode to their own bytes stay views, the others are written
// into a buffer the caller provides.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace quellmark_dat::detail {

// At most this many bytes of UTF-8 come out of decoding `size` bytes.
constexpr std::size_t decoded_size_bound(std::size_t size) noexcept {
  return 3 * size;
}

// True when every byte is below 0x80: such a text decodes to itself. Reads
// whole words, the last one overlapping the one before, as table texts are
// short and many.
inline bool is_ascii(std::span<const std::uint8_t> bytes) noexcept {
  const std::uint8_t* const p = bytes.data();
  const std::size_t n = bytes.size();
  const auto word = [p](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, p + at, sizeof w);
    return w;
  };
  const auto half = [p](std::size_t at) {
    std::uint32_t w;
    std::memcpy(&w, p + at, sizeof w);
    return w;
  };
  if (n >= 8) {
    std::uint64_t seen = word(n - 8);
    std::size_t i = 0;
    for (; i + 16 < n; i += 16)
      seen |= word(i) | word(i + 8);
    if (i + 8 < n) seen |= word(i);
    return (seen & 0x8080808080808080ULL) == 0;
  }
  if (n >= 4) return ((half(0) | half(n - 4)) & 0x80808080U) == 0;
  std::uint8_t seen = 0;
  for (std::size_t i = 0; i < n; ++i)
    seen |= p[i];
  return seen < 0x80;
}

// decode_whatwg() into `out`, which has room for decoded_size_bound(bytes.size());
// returns the end of the decoded text.
char* decode_whatwg_to(std::span<const std::uint8_t> bytes, char* out) noexcept;

// The decoded text as a view into `bytes` when decoding copies the bytes
// unchanged (ASCII without a mark) or only drops the mark (valid UTF-8 after
// a UTF-8 mark); nothing when the text must be rewritten.
std::optional<std::string_view> decoded_view(std::span<const std::uint8_t> bytes) noexcept;

} // namespace quellmark_dat::detail
