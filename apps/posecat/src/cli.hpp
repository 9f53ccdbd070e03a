#pragma once

#include "tool_common/run.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace posecat {

inline constexpr std::uint64_t kDefaultLimit = 50;

// The accepted arguments of one run.
struct Cli {
  std::filesystem::path path;
  std::optional<std::string> token;
  std::uint64_t limit = kDefaultLimit;
};

// Parses the process arguments; argv[0] names the program in usage lines.
// Help or version text ends the run with status 0, an argument error with
// status 2.
std::expected<Cli, tool_common::ParseEnd> parse_cli(int argc, const char* const* argv);

// parse_cli without its shortcut for the usual call of one path alone:
// every argument goes through the option parser. Tests hold the two to the
// same answers.
std::expected<Cli, tool_common::ParseEnd> parse_cli_in_full(int argc, const char* const* argv);

// An optional "+", then decimal digits only, within the range of 64 bits.
std::optional<std::uint64_t> parse_limit(std::string_view text) noexcept;

} // namespace posecat
