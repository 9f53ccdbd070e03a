#pragma once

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

// How a run that never got past its arguments ends: help or version text
// for standard output with status 0, or an argument error for standard
// error with status 2.
struct CliExit {
  int status = 0;
  std::string out;
  std::string err;
};

// Parses the process arguments; argv[0] names the program in usage lines.
std::expected<Cli, CliExit> parse_cli(int argc, const char* const* argv);

// An optional "+", then decimal digits only, within the range of 64 bits.
std::optional<std::uint64_t> parse_limit(std::string_view text) noexcept;

} // namespace posecat
