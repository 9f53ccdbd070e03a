#pragma once

#include <CLI/CLI.hpp>

#include <expected>
#include <string>

namespace xra {

// The window limit given as a size: a power of two from 1K to 2G, in bytes
// or with a K, M or G suffix (binary). Its log, or the reason it is refused.
std::expected<unsigned, std::string> parse_window_size(const std::string& text);

// Adds --max-window to a command that reads entries as streams; the
// limit's log goes to `window_log_max`, which keeps its value when the
// option is not given.
CLI::Option* add_window_option(CLI::App& command, unsigned& window_log_max);

} // namespace xra
