/*
 * Turns a sort request into a page of index positions. parse_entry_order() picks the column and
 * direction, order_value() reduces an entry to one integer for that column, and page_in_order()
 * ranks those integers without sorting entries outside the page.
 */
#include "serve/indexes/entry_order.hpp"

#include "quellmark_dat/archive.hpp"

#include <algorithm>
#include <utility>

namespace xra {

std::optional<EntryOrder> parse_entry_order(std::string_view text) {
  EntryOrder order;
  if (text.starts_with('-')) {
    order.descending = true;
    text.remove_prefix(1);
  }
  static constexpr std::pair<std::string_view, EntryColumn> kColumns[] = {
      {"key", EntryColumn::Key},       {"type", EntryColumn::Type},   {"size", EntryColumn::Size},
      {"stored", EntryColumn::Stored}, {"ratio", EntryColumn::Ratio},
  };
  // A lone "-" is not key order: it gets past this test, matches no name and is refused.
  if (text.empty() && !order.descending) return order;
  for (const auto& [name, column] : kColumns) {
    if (text == name) {
      order.column = column;
      return order;
    }
  }
  return std::nullopt;
}

std::uint64_t order_value(EntryColumn column, const quellmark_dat::XraEntry& entry,
                          std::uint32_t position) {
  switch (column) {
  case EntryColumn::Key:
    return position;
  case EntryColumn::Type:
    return entry.type_id;
  case EntryColumn::Size:
    return entry.size;
  case EntryColumn::Stored:
    return entry.comp_size;
  case EntryColumn::Ratio:
    // An empty entry stores nothing: ratio 0.
    return entry.size == 0 ? 0 : (std::uint64_t{entry.comp_size} << 24) / entry.size;
  }
  return 0;
}

std::vector<std::uint32_t> page_in_order(std::vector<RankedEntry> entries, bool descending,
                                         std::uint64_t offset, std::uint64_t limit) {
  if (offset >= entries.size()) return {};
  const auto before = [descending](const RankedEntry& a, const RankedEntry& b) {
    if (a.value != b.value) return descending ? a.value > b.value : a.value < b.value;
    // Positions break ties in both directions, so distinct positions have one fixed order and
    // successive pages neither repeat nor miss an entry.
    return a.position < b.position;
  };
  const auto first = entries.begin() + static_cast<std::ptrdiff_t>(offset);
  const auto last =
      first + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(limit, entries.size() - offset));
  // Puts the entries of earlier pages before first, in no particular order, so the partial sort
  // can ignore them.
  if (first != entries.begin()) std::nth_element(entries.begin(), first, entries.end(), before);
  std::partial_sort(first, last, entries.end(), before);
  std::vector<std::uint32_t> page;
  page.reserve(static_cast<std::size_t>(last - first));
  for (auto it = first; it != last; ++it)
    page.push_back(it->position);
  return page;
}

} // namespace xra
