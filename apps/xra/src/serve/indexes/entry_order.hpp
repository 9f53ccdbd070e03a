#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quellmark_dat {
struct XraEntry;
}

namespace xra {

// A column the archive view sorts by. An archive's index is stored in key
// order; any other order is made on the server, so that a page of a sorted
// archive of a million entries costs one pass over its index.
enum class EntryColumn { Key, Type, Size, Stored, Ratio };

struct EntryOrder {
  EntryColumn column = EntryColumn::Key;
  bool descending = false;
};

// "key", "type", "size", "stored" or "ratio", "-" first for descending;
// empty is key order. Nullopt for any other text.
std::optional<EntryOrder> parse_entry_order(std::string_view text);

// The value of the entry at `position` (in key order) in `column`. The
// ratio is stored bytes per byte, in units of 2^-24.
std::uint64_t order_value(EntryColumn column, const quellmark_dat::XraEntry& entry,
                          std::uint32_t position);

struct RankedEntry {
  std::uint64_t value;
  std::uint32_t position; // in key order, among the entries ranked
};

// The positions of the entries at [offset, offset + limit) of `entries`
// sorted by value, in that order; ties keep key order. Selects the page,
// then sorts only it.
std::vector<std::uint32_t> page_in_order(std::vector<RankedEntry> entries, bool descending,
                                         std::uint64_t offset, std::uint64_t limit);

} // namespace xra
