#pragma once

#include "tool_common/subcommands.hpp"

namespace xra {

// Declares catalog-diff and catalog-history: what changed in the soul-emote
// catalog between builds. Their own names, so that `xra catalog diff` keeps
// meaning the catalog of a directory named diff.
void declare_catalog_commands(CLI::App& app, tool_common::Subcommands& commands);

} // namespace xra
