#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quellmark_dat {

// WHATWG "decode" with windows-1252 as the fallback encoding: a UTF-8,
// UTF-16LE or UTF-16BE byte-order mark selects that encoding (the mark is
// dropped); malformed input becomes U+FFFD. Never fails. Returns UTF-8.
std::string decode_whatwg(std::span<const std::uint8_t> bytes);

// The code point WHATWG's windows-1252 index gives a byte.
char32_t windows1252_code_point(std::uint8_t byte) noexcept;

// Appends a code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t cp);

} // namespace quellmark_dat
