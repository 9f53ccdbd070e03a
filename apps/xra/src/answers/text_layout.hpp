#pragma once

// Text laid out by hand into a buffer that has the room, for outputs of a
// million lines: fmt parses its format again for every line, which costs
// many times the copies.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace xra::layout {

inline char* put(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

inline constexpr auto kHexPairs = [] {
  constexpr std::string_view digits = "0123456789ABCDEF";
  std::array<char, 512> pairs{};
  for (std::size_t i = 0; i < 256; ++i) {
    pairs[2 * i] = digits[i >> 4];
    pairs[2 * i + 1] = digits[i & 0xF];
  }
  return pairs;
}();

inline constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Eight upper-case hexadecimal digits, as "{:08X}" writes them.
inline char* put_hex8(char* p, std::uint32_t value) {
  for (int i = 6; i >= 0; i -= 2, value >>= 8)
    std::memcpy(p + i, &kHexPairs[2 * (value & 0xFF)], 2);
  return p + 8;
}

// The decimal digits of `value` at the end of `field` (20 bytes of spaces);
// returns where they start.
inline char* decimal_end_at(char* end, std::uint64_t value) {
  char* d = end;
  while (value >= 100) {
    d -= 2;
    std::memcpy(d, &kDigitPairs[2 * (value % 100)], 2);
    value /= 100;
  }
  if (value >= 10) {
    d -= 2;
    std::memcpy(d, &kDigitPairs[2 * value], 2);
  } else {
    *--d = static_cast<char>('0' + value);
  }
  return d;
}

// As "{}" writes an unsigned number.
inline char* put_decimal(char* p, std::uint64_t value) {
  char field[20];
  char* const end = field + sizeof field;
  const char* const start = decimal_end_at(end, value);
  return put(p, {start, static_cast<std::size_t>(end - start)});
}

// As "{:>W}" writes an unsigned number: right-aligned in W columns, a wider
// number taking what it needs.
template <std::size_t W> char* put_right(char* p, std::uint64_t value) {
  static_assert(W <= 20);
  char field[20];
  std::memset(field, ' ', sizeof field);
  char* const end = field + sizeof field;
  const char* const start = decimal_end_at(end, value);
  const auto digits = static_cast<std::size_t>(end - start);
  if (digits <= W) {
    std::memcpy(p, end - W, W);
    return p + W;
  }
  std::memcpy(p, start, digits);
  return p + digits;
}

// Room for any number put_decimal or put_right writes.
inline constexpr std::size_t kMaxDecimal = 20;

} // namespace xra::layout
