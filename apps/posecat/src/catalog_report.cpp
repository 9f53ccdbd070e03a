/*
 * Prints the emote catalog of a repository, either as a list of rows or as the details of one
 * token. The catalog is read first in both cases, so a read failure returns before anything is
 * printed. Write failures are not returned from here; they stay in the output object for the
 * caller to check after its flush.
 */
#include "catalog_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace posecat {

namespace {

constexpr std::string_view kMissing = "<missing>";

void print_listing(const quellmark_content::RaduEmoteCatalog& catalog, std::uint64_t limit,
                   Output& out) {
  const std::uint64_t token_count = catalog.token_count();
  out.print("loaded {} soul emote tokens and {} poses\n", token_count, catalog.pose_count());

  // With 120 tokens and a limit of 50, this gives 50 rows and the last line reports 70 more; a
  // limit of 0 leaves only the summary and that line.
  const std::uint64_t rows = std::min(limit, token_count);
  for (std::uint64_t i = 0; i < rows; ++i) {
    // After a failed write further text is dropped, so more lookups would be wasted.
    if (out.failed()) break;
    const quellmark_content::RaduEmoteToken entry = catalog.token(static_cast<std::size_t>(i));
    // The row shows the token's resolution, through the catalog's one lookup.
    const auto resolved = catalog.resolve(entry.token);
    const std::string_view other_emote =
        resolved && resolved->other_emote ? *resolved->other_emote : kMissing;
    // Plain appends: the row is fixed text between three values, and
    // formatting it through a format string costs more than the copies.
    out.write(entry.token);
    out.write(" => ");
    out.write(entry.pose);
    out.write(" => ");
    out.write(other_emote);
    out.write("\n");
  }

  // The test also keeps the unsigned subtraction from wrapping.
  if (token_count > limit) {
    out.print("... truncated {} additional tokens; rerun with --limit to see more\n",
              token_count - limit);
  }
}

} // namespace

std::expected<void, quellmark_content::Error>
print_catalog_report(const quellmark_content::ContentRepository& repository,
                     const std::optional<std::string>& token, std::uint64_t limit, Output& out) {
  auto catalog = repository.read_radu_emote_catalog();
  if (!catalog) return std::unexpected(std::move(catalog.error()));

  // An empty token still counts as given and is looked up.
  if (!token) {
    print_listing(*catalog, limit, out);
    return {};
  }

  const auto resolved = catalog->resolve(*token);
  if (!resolved) {
    return std::unexpected(
        quellmark_content::Error(fmt::format("unknown soul emote token: {}", *token)));
  }
  out.print("token: {}\n", resolved->token);
  out.print("pose: {}\n", resolved->pose);
  out.print("my_emote: {}\n", resolved->my_emote.value_or(kMissing));
  out.print("other_emote: {}\n", resolved->other_emote.value_or(kMissing));
  return {};
}

} // namespace posecat
