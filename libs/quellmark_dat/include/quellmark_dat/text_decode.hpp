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

// The code point WHATWG's windows-1252 index gives a byte.
char32_t windows1252_code_point(std::uint8_t byte) noexcept;

// The windows-1252 byte that decodes to `cp`, if any.
std::optional<std::uint8_t> windows1252_byte(char32_t cp) noexcept;

} // namespace quellmark_dat
