#pragma once

#include "tool_common/output.hpp"

#include "quellmark_content/error.hpp"
#include "quellmark_content/repository.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tool_common {

// Prints the catalog (header, at most `limit` rows, truncation line) or,
// with `token`, that token's resolution.
std::expected<void, quellmark_content::Error>
print_catalog_report(const quellmark_content::ContentRepository& repository,
                     const std::optional<std::string>& token, std::uint64_t limit, Output& out);

} // namespace tool_common
