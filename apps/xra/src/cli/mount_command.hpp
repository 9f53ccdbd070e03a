#pragma once

#include "tool_common/subcommands.hpp"

namespace xra {

// Declares `xra mount`.
void declare_mount_command(CLI::App& app, tool_common::Subcommands& commands);

} // namespace xra
