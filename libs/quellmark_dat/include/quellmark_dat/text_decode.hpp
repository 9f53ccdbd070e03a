#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quellmark_dat {

// WHATWG "decode" with windows-1252 as the fallback encoding: a UTF-8,
// UTF-16LE or UTF-16BE byte-order mark selects that encoding (the mark is
// dropped); malformed input becomes U+FFFD. Never fails. Returns UTF-8.
std::string decode_whatwg(std::span<const std::uint8_t> bytes);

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

// The code point WHATWG's windows-1252 index gives a byte.
char32_t windows1252_code_point(std::uint8_t byte) noexcept;

// The windows-1252 byte that decodes to `cp`, if any.
std::optional<std::uint8_t> windows1252_byte(char32_t cp) noexcept;

} // namespace quellmark_dat
