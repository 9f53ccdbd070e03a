/*
 * Reads a window size such as 8M as its base-2 logarithm and declares the --max-window option that
 * stores it. The same parser serves as check and as conversion.
 */
#include "cli/window_option.hpp"

#include "quellmark_dat/entry_reader.hpp"

#include <bit>
#include <cstdint>
#include <fmt/format.h>

namespace xra {

std::expected<unsigned, std::string> parse_window_size(const std::string& text) {
  const auto refused = [&] {
    return std::unexpected(fmt::format("'{}' is not a power of two from 1K to 2G, such as 8M "
                                       "or 128M",
                                       text));
  };
  std::size_t digits = 0;
  std::uint64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    if (value > (std::uint64_t{1} << 40)) return refused();
    ++digits;
  }
  // Needs at least one digit and allows one character after the digits, so "M" and "8MB" are
  // refused.
  if (digits == 0 || text.size() > digits + 1) return refused();
  if (text.size() == digits + 1) {
    switch (text[digits]) {
    case 'K':
      value <<= 10;
      break;
    case 'M':
      value <<= 20;
      break;
    case 'G':
      value <<= 30;
      break;
    default:
      return refused();
    }
  }
  // Zero has no bit set, so it is refused here too.
  if (!std::has_single_bit(value)) return refused();
  // For a power of two, the count of trailing zero bits is the logarithm: 8M is 8 << 20, or 2 to
  // the 23rd, and gives 23.
  const auto log = static_cast<unsigned>(std::countr_zero(value));
  if (log < quellmark_dat::kMinWindowLogMax || log > quellmark_dat::kMaxWindowLogMax) {
    return refused();
  }
  return log;
}

CLI::Option* add_window_option(CLI::App& command, unsigned& window_log_max) {
  // The lambda keeps a reference to window_log_max, so the caller's variable must outlive parsing.
  return command
      .add_option_function<std::string>(
          "--max-window",
          [&window_log_max](const std::string& text) {
            window_log_max = *parse_window_size(text); // checked below, before this runs
          },
          "Largest zstd window an entry may need (default 8M): memory per entry read")
      ->type_name("SIZE")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            auto log = parse_window_size(text);
            return log ? std::string() : log.error();
          },
          "", "SIZE"));
}

} // namespace xra
