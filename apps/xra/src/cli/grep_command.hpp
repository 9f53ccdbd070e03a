#pragma once

#include "tool_common/subcommands.hpp"

namespace xra {

// Declares `xra grep`.
void declare_grep_command(CLI::App& app, tool_common::Subcommands& commands);

} // namespace xra
