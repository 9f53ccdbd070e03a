#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quellmark_dat {

// WHATWG "decode" with windows-1252 as the fallback encoding: a UTF-8,
// UTF-16LE or UTF-16BE byte-order mark selects that encoding (the mark is
// dropped); malformed input becomes U+FFFD. Never fails. Returns UTF-8.
std::string decode_whatwg(std::span<const std::uint8_t> bytes);

} // namespace quellmark_dat
