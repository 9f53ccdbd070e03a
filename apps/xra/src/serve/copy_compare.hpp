#pragma once

#include "quellmark_content/error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace xra {

class EntryContents;

// Two copies of a key read side by side: one page of each, where they first
// differ and the first difference after the page. Both are read forward in
// step, a piece at a time, and the walk stops once all three are known, so
// memory stays at a few pieces whatever the sizes. A copy that ends first
// differs from the other from its end on.
struct CopyComparison {
  std::uint64_t at = 0; // start of the pages, a multiple of 16
  std::string a_page;   // bytes [at, at + page) of each copy, as far as it reaches
  std::string b_page;
  std::optional<std::uint64_t> first_difference; // none: the copies are equal
  std::optional<std::uint64_t> next_difference;  // the first at or after at + page
};

std::expected<CopyComparison, quellmark_content::Error>
compare_copies(EntryContents& a, EntryContents& b, std::uint64_t at, std::uint64_t page);

} // namespace xra
