#pragma once

// The pieces of decode_whatwg() that let a caller keep its own storage:
// texts that decode to their own bytes stay views, the others are written
// into a buffer the caller provides.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quellmark_dat::detail {

// At most this many bytes of UTF-8 come out of decoding `size` bytes.
constexpr std::size_t decoded_size_bound(std::size_t size) noexcept {
  return 3 * size;
}

// decode_whatwg() into `out`, which has room for decoded_size_bound(bytes.size());
// returns the end of the decoded text.
char* decode_whatwg_to(std::span<const std::uint8_t> bytes, char* out) noexcept;

// The decoded text as a view into `bytes` when decoding copies the bytes
// unchanged (ASCII without a mark) or only drops the mark (valid UTF-8 after
// a UTF-8 mark); nothing when the text must be rewritten.
std::optional<std::string_view> decoded_view(std::span<const std::uint8_t> bytes) noexcept;

} // namespace quellmark_dat::detail
