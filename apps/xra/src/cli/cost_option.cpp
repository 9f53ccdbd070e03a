/*
 * Parses the pattern cost limit and declares the option for it, with the parser itself as the
 * option's check.
 */
#include "cli/cost_option.hpp"

#include "stack/grep_pattern.hpp"

#include <fmt/format.h>

namespace xra {

std::optional<std::uint64_t> parse_pattern_cost(std::string_view text) {
  // Only one sign is dropped: "++5" becomes "+5" and fails the digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. At 1844674407370955161 a next digit of 5
    // passes and gives the 64-bit maximum, while 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0) return std::nullopt;
  return value;
}

CLI::Option* add_pattern_cost_option(CLI::App& command, std::string& text) {
  return command
      .add_option("--max-pattern-cost", text,
                  fmt::format("Refuse a pattern that costs more to compile (default: {})",
                              PatternOptions{}.max_cost))
      ->type_name("COST")
      ->check(CLI::Validator(
          [](const std::string& value) -> std::string {
            if (parse_pattern_cost(value)) return "";
            return "expected a decimal integer from 1 to 18446744073709551615";
          },
          ""));
}

} // namespace xra
