/*
 * Parses whole strings into numbers and strips a leading byte-order mark. The parsers share no
 * state; each returns a value or a sentence quoting the text as it was passed in, prefix and sign
 * included.
 */
#include "base/text.hpp"

#include <charconv>
#include <fmt/format.h>

namespace xra {

std::expected<std::uint32_t, std::string> parse_u32(std::string_view text) {
  int base = 10;
  std::string_view digits = text;
  // A bare "0x" is too short to count as a prefix, so it stays decimal and fails on the 'x'.
  // "0x1F" leaves "1F" and gives 31, while "010" has no prefix and gives 10.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  // from_chars alone would accept a leading '-' and stop at the first
  // non-digit; require the whole text to be digits.
  const auto is_digit = [base](char c) {
    return (c >= '0' && c <= '9') ||
           (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
  };
  if (digits.empty()) {
    return std::unexpected(fmt::format("'{}' is not a decimal or 0x-hexadecimal number", text));
  }
  for (char c : digits) {
    if (!is_digit(c)) {
      return std::unexpected(fmt::format("'{}' is not a decimal or 0x-hexadecimal number", text));
    }
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The 64-bit value holds 4294967296, which then fails the 32-bit limit; digits too long even for
  // 64 bits fail through ec.
  if (ec == std::errc::result_out_of_range || value > 0xFFFFFFFFu) {
    return std::unexpected(fmt::format("'{}' is out of range (largest is 0xFFFFFFFF)", text));
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected(fmt::format("'{}' is not a decimal or 0x-hexadecimal number", text));
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<int, std::string> parse_int(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes a leading '-' but no '+', so one plus is dropped here.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || digits[0] == '+' || ec != std::errc() ||
      end != digits.data() + digits.size()) {
    return std::unexpected(fmt::format("'{}' is not an integer", text));
  }
  return value;
}

std::string_view without_utf8_bom(std::string_view text) noexcept {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

} // namespace xra
