#pragma once

#include "stack/catalog_diff.hpp"

#include "quellmark_content/error.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace xra {

// A build that could not be read: which one, as a line that goes before
// the error report ("the old side, PATH, could not be read:"); empty for a
// failure that is no build's (standard output).
struct BuildFailure {
  std::string which;
  quellmark_content::Error error;
};

// Compares the catalogs posecat would print for OLD and NEW and writes the
// comparison; true when anything changed, the serving archive included.
std::expected<bool, BuildFailure> run_catalog_diff(const std::filesystem::path& old_path,
                                                   const std::filesystem::path& new_path,
                                                   const CatalogFilter& filter, bool json);

// The comparison of each build with the one before it, in the order given;
// with `token`, only that token's resolution at the builds where it
// changed. True when anything changed.
std::expected<bool, BuildFailure>
run_catalog_history(const std::vector<std::filesystem::path>& builds, const CatalogFilter& filter,
                    const std::optional<std::string>& token, bool json);

} // namespace xra
