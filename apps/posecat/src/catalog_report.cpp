#include "catalog_report.hpp"

#include "quellmark_content/text_prefix.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace posecat {

namespace {

constexpr std::string_view kMissing = "<missing>";

// The poses as a sorted array for the listing's many lookups: a binary
// search over contiguous memory, mostly on the prefixes, instead of a walk
// through map nodes scattered over the heap.
class PoseIndex {
public:
  explicit PoseIndex(const quellmark_content::RaduEmoteCatalog& catalog) {
    slots_.reserve(catalog.poses.size());
    for (const auto& [name, pose] : catalog.poses) {
      slots_.push_back({quellmark_content::text_prefix(name), name, &pose});
    }
  }

  const quellmark_content::RaduEmotePose* find(std::string_view name) const noexcept {
    const Slot wanted{quellmark_content::text_prefix(name), name, nullptr};
    const auto it = std::lower_bound(slots_.begin(), slots_.end(), wanted, less);
    if (it == slots_.end() || it->prefix != wanted.prefix || it->name != name) return nullptr;
    return it->pose;
  }

private:
  struct Slot {
    std::uint64_t prefix;
    std::string_view name;
    const quellmark_content::RaduEmotePose* pose;
  };
  static bool less(const Slot& a, const Slot& b) noexcept {
    return a.prefix != b.prefix ? a.prefix < b.prefix : a.name < b.name;
  }
  std::vector<Slot> slots_;
};

void print_listing(const quellmark_content::RaduEmoteCatalog& catalog, std::uint64_t limit,
                   Output& out) {
  const std::uint64_t token_count = catalog.tokens.size();
  out.print("loaded {} soul emote tokens and {} poses\n", token_count, catalog.poses.size());

  // The row is the token's resolution; the token entry is at hand, so only
  // its pose is looked up. A few rows look up in the map directly; many
  // rows repay building the index first.
  const std::uint64_t rows = std::min(limit, token_count);
  std::optional<PoseIndex> index;
  if (rows >= 64 && rows >= catalog.poses.size() / 8) index.emplace(catalog);
  const auto other_emote_of = [&](const std::string& pose) -> std::string_view {
    if (index) {
      const auto* found = index->find(pose);
      return found != nullptr ? std::string_view(found->other_emote) : kMissing;
    }
    const auto found = catalog.poses.find(std::string_view(pose));
    return found != catalog.poses.end() ? std::string_view(found->second.other_emote) : kMissing;
  };

  std::uint64_t printed = 0;
  for (auto it = catalog.tokens.begin(); printed < limit && it != catalog.tokens.end(); ++it) {
    if (out.failed()) break;
    const auto& entry = it->second;
    // Plain appends: the row is fixed text between three values, and
    // formatting it through a format string costs more than the copies.
    out.write_text(entry.token);
    out.write(" => ");
    out.write_text(entry.pose);
    out.write(" => ");
    out.write_text(other_emote_of(entry.pose));
    out.write("\n");
    ++printed;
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

} // namespace posecat
