/*
 * Builds a substring index over a catalog's texts and answers paged searches from it. The
 * constructor folds each field into one buffer and records the rows holding each short run. find()
 * folds the needle the same way, then either reads one row set or intersects several and has
 * row_holds() check the survivors against the buffer. Sets are named by slot numbers, since sets_
 * moves as it grows; find() can hold pointers into it because nothing is added after construction.
 */
#include "serve/indexes/catalog_search.hpp"

#include <algorithm>

namespace xra {

namespace {

// Only A to Z change and the length stays the same, so offsets hold and UTF-8 bytes pass through
// untouched.
char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Goes through unsigned char: a byte above 0x7F could otherwise sign-extend and spoil the index
// built from it.
std::uint32_t byte_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

// The runs of a longer needle whose row sets are intersected: the rarest
// few narrow the rows as far as more would, for less work.
constexpr std::size_t kProbes = 8;

} // namespace

CatalogSearch::CatalogSearch(const quellmark_content::RaduEmoteCatalog& catalog)
    : short_sets_(1 + 256 + 65536, 0) {
  const std::size_t count = catalog.token_count();
  field_starts_.reserve(count * kFields + 1);
  sets_.emplace_back(); // slot 0: no set
  const auto add = [&](std::string_view text, std::size_t row) {
    const std::size_t start = folded_.size();
    field_starts_.push_back(static_cast<std::uint32_t>(start));
    folded_.append(text);
    std::transform(folded_.begin() + static_cast<std::ptrdiff_t>(start), folded_.end(),
                   folded_.begin() + static_cast<std::ptrdiff_t>(start), fold);
    // Indexed before the zero byte is appended, so no run includes the separator or crosses into
    // the next field.
    index_field(std::string_view(folded_).substr(start), static_cast<std::uint16_t>(row));
    folded_ += '\0';
  };
  for (std::size_t i = 0; i < count; ++i) {
    const auto resolved = catalog.resolve_at(i);
    // An absent emote still takes an empty field, so field f of row r starts at field_starts_[r *
    // kFields + f].
    add(resolved.token, i);
    add(resolved.pose, i);
    add(resolved.my_emote.value_or(std::string_view()), i);
    add(resolved.other_emote.value_or(std::string_view()), i);
  }
  field_starts_.push_back(static_cast<std::uint32_t>(folded_.size()));
  for (RowSet& set : sets_)
    set.shrink();
  folded_.shrink_to_fit();
}

// The reference lasts only until sets_ next grows, so callers use it at once.
RowSet& CatalogSearch::set_for(std::uint32_t& slot) {
  if (slot == 0) {
    slot = static_cast<std::uint32_t>(sets_.size());
    sets_.emplace_back();
  }
  return sets_[slot];
}

const RowSet* CatalogSearch::find_set(std::string_view gram) const {
  std::uint32_t slot = 0;
  if (gram.size() == 3) {
    const std::uint32_t key = byte_at(gram, 0) << 16 | byte_at(gram, 1) << 8 | byte_at(gram, 2);
    slot = three_sets_.find(key);
  } else {
    // For "ab" the index is 257 + 0x6162 = 25187.
    slot = short_sets_[gram.size() == 1 ? 1 + byte_at(gram, 0)
                                        : 257 + (byte_at(gram, 0) << 8 | byte_at(gram, 1))];
  }
  return slot == 0 ? nullptr : &sets_[slot];
}

void CatalogSearch::index_field(std::string_view folded, std::uint16_t row) {
  const auto new_set = [this] {
    sets_.emplace_back();
    return static_cast<std::uint32_t>(sets_.size() - 1);
  };
  std::uint32_t run = 0; // the last three bytes, big-endian
  for (std::size_t i = 0; i < folded.size(); ++i) {
    // For "abc" run goes 0x61, 0x6162, 0x616263; the tests on i below keep out windows that are
    // not yet full.
    run = (run << 8 | byte_at(folded, i)) & 0xFFFFFF;
    set_for(short_sets_[1 + (run & 0xFF)]).add(row);
    if (i >= 1) set_for(short_sets_[257 + (run & 0xFFFF)]).add(row);
    if (i >= 2) sets_[three_sets_.find_or_add(run, new_set)].add(row);
  }
}

bool CatalogSearch::row_holds(std::size_t row, std::string_view needle) const {
  // One search over the row's fields together, then the rule that a match
  // lies within one field: fewer calls than a search per field.
  const std::size_t first = row * kFields;
  const std::string_view text(folded_.data() + field_starts_[first],
                              field_starts_[first + kFields] - field_starts_[first]);
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(needle, from);
    if (at == std::string_view::npos) return false;
    std::size_t field = first;
    // Finds the field holding the match: with "ab" and "cd" stored as "ab\0cd\0", offset 3 falls
    // in the second.
    while (field_starts_[field + 1] <= field_starts_[first] + at)
      ++field;
    const std::size_t field_end = field_starts_[field + 1] - 1 - field_starts_[first];
    if (at + needle.size() <= field_end) return true;
    // A needle with a zero byte can match across a separator; a later match may still fit, so the
    // search resumes one byte on.
    from = at + 1;
  }
}

CatalogSearch::Matches CatalogSearch::find(std::string_view needle, std::size_t limit,
                                           std::size_t offset) const {
  Matches matches;
  const std::size_t rows = (field_starts_.size() - 1) / kFields;
  if (needle.empty()) {
    matches.total = rows;
    // Comparing i - offset with limit avoids the overflow that offset + limit could have.
    for (std::size_t i = offset; i < rows && i - offset < limit; ++i)
      matches.first.push_back(i);
    return matches;
  }
  std::string folded_needle;
  for (char c : needle)
    folded_needle += fold(c);
  std::size_t skip = offset;
  const auto keep = [&](std::uint16_t row) {
    if (skip > 0) {
      --skip;
      return true;
    }
    // Stopping early loses nothing, as the total comes from the set's size.
    if (matches.first.size() >= limit) return false;
    matches.first.push_back(row);
    return true;
  };

  if (folded_needle.size() <= 3) {
    // The set of a run this short is exactly the rows that hold it.
    const RowSet* set = find_set(folded_needle);
    if (set == nullptr) return matches;
    matches.total = set->size();
    set->for_each(keep);
    return matches;
  }

  std::vector<const RowSet*> probes;
  for (std::size_t i = 0; i + 3 <= folded_needle.size(); ++i) {
    const RowSet* set = find_set(std::string_view(folded_needle).substr(i, 3));
    if (set == nullptr) return matches;
    probes.push_back(set);
  }
  // Equal sizes are ordered by address so that a repeated run's set, as in "aaaa", lands side by
  // side for unique().
  std::sort(probes.begin(), probes.end(), [](const RowSet* a, const RowSet* b) {
    return a->size() != b->size() ? a->size() < b->size() : a < b;
  });
  probes.erase(std::unique(probes.begin(), probes.end()), probes.end());
  probes.resize(std::min(probes.size(), kProbes));
  RowSet narrowed;
  const RowSet* candidates = probes.front();
  for (std::size_t i = 1; i < probes.size(); ++i) {
    // The intersection is complete before it is assigned, so candidates may already point at
    // narrowed.
    narrowed = RowSet::intersection(*candidates, *probes[i]);
    candidates = &narrowed;
  }
  // Each run being somewhere in the row does not make the needle: look.
  candidates->for_each([&](std::uint16_t row) {
    if (row_holds(row, folded_needle)) {
      // Past the page the walk goes on, because total counts every match: with offset 2 and limit
      // 2, the third and fourth are kept.
      if (matches.total >= offset && matches.first.size() < limit) matches.first.push_back(row);
      ++matches.total;
    }
    return true;
  });
  return matches;
}

} // namespace xra
