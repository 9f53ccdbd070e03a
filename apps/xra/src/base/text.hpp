#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace xra {

// A file id or type id: decimal digits, or "0x"/"0X" and hexadecimal
// digits, within 0 to 0xFFFFFFFF. The error is a sentence about `text`.
std::expected<std::uint32_t, std::string> parse_u32(std::string_view text);

// A signed decimal integer (optional sign, digits), nothing else.
std::expected<int, std::string> parse_int(std::string_view text);

// `text` without a leading UTF-8 byte-order mark, which editors may write
// at the start of a text file and which is no part of its first line.
std::string_view without_utf8_bom(std::string_view text) noexcept;

// The value of one hexadecimal digit of either case; -1 for anything else.
constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace xra
