#include "tool_common/catalog_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tool_common {

namespace {

constexpr std::string_view kMissing = "<missing>";

char* put(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

void print_listing(const quellmark_content::RaduEmoteCatalog& catalog, std::uint64_t limit,
                   Output& out) {
  const std::uint64_t token_count = catalog.token_count();
  out.print("loaded {} soul emote tokens and {} poses\n", token_count, catalog.pose_count());

  // Rows asked for this far ahead have their texts in cache when printed.
  constexpr std::uint64_t kAhead = 8;
  const std::uint64_t rows = std::min(limit, token_count);
  // A row runs to about a hundred bytes.
  constexpr std::size_t kRowGuess = 128;
  out.expect(static_cast<std::size_t>(std::min<std::uint64_t>(rows, SIZE_MAX / kRowGuess)) *
             kRowGuess);
  for (std::uint64_t i = 0; i < std::min(rows, kAhead); ++i)
    catalog.prefetch(static_cast<std::size_t>(i));
  for (std::uint64_t i = 0; i < rows; ++i) {
    if (out.failed()) break;
    if (i + kAhead < rows) catalog.prefetch(static_cast<std::size_t>(i + kAhead));
    // The row shows the token's resolution, as a lookup of its text gives it.
    const auto resolved = catalog.resolve_at(static_cast<std::size_t>(i));
    // Plain appends: the row is fixed text between three values, and
    // formatting it through a format string costs more than the copies.
    const std::string_view other = resolved.other_emote.value_or(kMissing);
    if (!out.escapes()) {
      // Into a file or a pipe the texts go as they are: one copy each.
      char* p = out.reserve(resolved.token.size() + resolved.pose.size() + other.size() + 9);
      p = put(p, resolved.token);
      p = put(p, " => ");
      p = put(p, resolved.pose);
      p = put(p, " => ");
      p = put(p, other);
      *p++ = '\n';
      out.commit(p);
      continue;
    }
    out.write_text(resolved.token);
    out.write(" => ");
    out.write_text(resolved.pose);
    out.write(" => ");
    out.write_text(other);
    out.write("\n");
  }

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

  if (!token) {
    print_listing(*catalog, limit, out);
    return {};
  }

  const auto resolved = catalog->resolve(*token);
  if (!resolved) {
    return std::unexpected(
        quellmark_content::Error(fmt::format("unknown soul emote token: {}", *token)));
  }
  const auto line = [&](std::string_view name, std::string_view value) {
    out.write(name);
    out.write_text(value);
    out.write("\n");
  };
  line("token: ", resolved->token);
  line("pose: ", resolved->pose);
  line("my_emote: ", resolved->my_emote.value_or(kMissing));
  line("other_emote: ", resolved->other_emote.value_or(kMissing));
  return {};
}

} // namespace tool_common
