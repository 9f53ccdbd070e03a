/*
 * Maps a typed id prefix and a namespace label to runs of index positions. prefix_range() turns
 * the digits into a half-open id range, and select_runs() finds both of its ends in each chosen
 * namespace through lower_bound(). A failed index read ends the whole selection with its error.
 */
#include "serve/indexes/id_range.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace xra {

using quellmark_content::Error;

// Relies on ids ascending within the span and reads one record per step; returns entry_count when
// every id is below `id`.
std::expected<std::uint32_t, Error> lower_bound(const quellmark_dat::XraReader& reader,
                                                const quellmark_dat::NamespaceSpan& span,
                                                std::uint64_t id) {
  std::uint32_t lo = 0, hi = span.entry_count;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    std::uint32_t found = 0;
    auto read = reader.for_each_entry(
        span.start_index + mid, 1,
        [&](std::uint32_t, const quellmark_dat::XraEntry& e) { found = e.file_id; });
    if (!read) return std::unexpected(Error::from_dat(read.error()));
    if (found < id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::optional<IdRange> prefix_range(std::string_view prefix) {
  if (prefix.size() > 8 || !std::all_of(prefix.begin(), prefix.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    return std::nullopt;
  }
  // The digits the prefix leaves open.
  const unsigned open_bits = static_cast<unsigned>(4 * (8 - prefix.size()));
  // "1a" leaves 24 bits open and gives [0x1a000000, 0x1b000000). The empty prefix is handled apart
  // because stoull throws on it; its upper end, 2^32, is why the bounds are 64-bit.
  const std::uint64_t low =
      prefix.empty() ? 0 : std::stoull(std::string(prefix), nullptr, 16) << open_bits;
  return IdRange{low, low + (std::uint64_t{1} << open_bits)};
}

std::expected<std::vector<IndexRun>, Error> select_runs(const quellmark_dat::XraReader& reader,
                                                        std::string_view label,
                                                        std::optional<IdRange> range) {
  std::vector<IndexRun> runs;
  for (const quellmark_dat::NamespaceSpan& span : reader.namespace_spans()) {
    if (!label.empty() && span.namespace_.as_str() != label) continue;
    std::uint32_t first = 0, last = span.entry_count;
    if (range) {
      auto low = lower_bound(reader, span, range->low);
      if (!low) return std::unexpected(std::move(low.error()));
      auto high = lower_bound(reader, span, range->high);
      if (!high) return std::unexpected(std::move(high.error()));
      first = *low;
      last = *high;
    }
    // A namespace with no id in the range still yields a run, with count 0.
    runs.push_back({span.namespace_.as_str(), span.start_index + first, last - first});
  }
  return runs;
}

} // namespace xra
