#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_dat/archive.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace xra {

// The first position in [0, count) of the span whose id is not below `id`,
// by binary search over the index.
std::expected<std::uint32_t, quellmark_content::Error>
lower_bound(const quellmark_dat::XraReader& reader, const quellmark_dat::NamespaceSpan& span,
            std::uint64_t id);

// The ids a hexadecimal prefix of the 8-digit form selects: [low, high).
struct IdRange {
  std::uint64_t low;
  std::uint64_t high; // one past
};
// Nothing when `prefix` is not up to 8 hexadecimal digits.
std::optional<IdRange> prefix_range(std::string_view prefix);

// A run of consecutive records of an archive's index, all of one namespace.
struct IndexRun {
  std::string_view label;
  std::uint32_t first; // index position
  std::uint32_t count;
};

// The runs of the records of namespace `label` (every namespace when
// empty) whose ids lie in `range` (every id when none), in key order.
std::expected<std::vector<IndexRun>, quellmark_content::Error>
select_runs(const quellmark_dat::XraReader& reader, std::string_view label,
            std::optional<IdRange> range);

} // namespace xra
