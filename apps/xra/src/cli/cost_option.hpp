#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xra {

// An optional "+", then decimal digits, from 1 up to the largest 64-bit
// value.
std::optional<std::uint64_t> parse_pattern_cost(std::string_view text);

// --max-pattern-cost COST on `command`, its text kept in `text`.
CLI::Option* add_pattern_cost_option(CLI::App& command, std::string& text);

} // namespace xra
