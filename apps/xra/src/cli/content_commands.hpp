#pragma once

#include "tool_common/subcommands.hpp"

namespace xra {

// Declares the subcommands that read whole archives or mounted content:
// extract, which, diff, catalog.
void declare_content_commands(CLI::App& app, tool_common::Subcommands& commands);

} // namespace xra
