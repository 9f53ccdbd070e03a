#pragma once

#include "serve/indexes/row_set.hpp"
#include "serve/indexes/run_slots.hpp"

#include "quellmark_content/radu_emote.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xra {

// Search as you type over a catalog's tokens: a token matches when its
// text, its pose or either emote text holds the needle, ASCII letters
// compared without case. The texts are folded once into one buffer, and
// every run of one to three bytes within a field is indexed with the rows
// that hold it: a needle that short is answered from its row set alone,
// a longer one checks only the rows that hold its rarest three-byte runs,
// so no search reads more than the texts once.
class CatalogSearch {
public:
  explicit CatalogSearch(const quellmark_content::RaduEmoteCatalog& catalog);

  struct Matches {
    std::vector<std::size_t> first; // token indexes, ascending: a page of at most `limit`
    std::uint64_t total = 0;        // every match
  };
  // The matches after the first `offset`, at most `limit` of them.
  Matches find(std::string_view needle, std::size_t limit, std::size_t offset = 0) const;

private:
  static constexpr std::size_t kFields = 4; // token, pose, my_emote, other_emote

  void index_field(std::string_view folded, std::uint16_t row);
  // The set in `slot`, made when the slot is 0.
  RowSet& set_for(std::uint32_t& slot);
  const RowSet* find_set(std::string_view gram) const;
  bool row_holds(std::size_t row, std::string_view needle) const;

  std::string folded_;                      // each field followed by a zero byte
  std::vector<std::uint32_t> field_starts_; // kFields per token, then the end
  std::vector<RowSet> sets_;
  // Slot in sets_ of each one- and two-byte run, at 1 + the byte or 257 +
  // the two bytes as a big-endian number; 0 for a run no field holds.
  std::vector<std::uint32_t> short_sets_;
  RunSlots three_sets_; // by the three bytes as a big-endian number
};

} // namespace xra
