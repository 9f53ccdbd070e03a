/*
 * Finds tokens by substring in one lower-cased buffer that the constructor fills. Each token adds
 * four consecutive fields, and field_starts_ turns a position in the buffer back into a field and
 * then a token index. Searches read only these two members, never the catalog.
 */
#include "catalog_search.hpp"

#include <algorithm>

namespace xra {

namespace {

// Bytes outside A to Z, including those of multi-byte UTF-8, pass unchanged.
char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

CatalogSearch::CatalogSearch(const quellmark_content::RaduEmoteCatalog& catalog) {
  const std::size_t count = catalog.token_count();
  field_starts_.reserve(count * kFields + 1);
  const auto add = [&](std::string_view text) {
    field_starts_.push_back(static_cast<std::uint32_t>(folded_.size()));
    for (char c : text)
      folded_ += fold(c);
    folded_ += '\0';
  };
  for (std::size_t i = 0; i < count; ++i) {
    const auto token = catalog.token(i);
    const auto resolved = catalog.resolve(token.token);
    add(token.token);
    add(token.pose);
    // A missing emote still adds an empty field: dividing a field index by kFields gives the token
    // only if no field is skipped.
    add(resolved && resolved->my_emote ? *resolved->my_emote : std::string_view());
    add(resolved && resolved->other_emote ? *resolved->other_emote : std::string_view());
  }
  // This end entry gives the last field a successor, and an empty catalog zero rows.
  field_starts_.push_back(static_cast<std::uint32_t>(folded_.size()));
}

CatalogSearch::Matches CatalogSearch::find(std::string_view needle, std::size_t limit) const {
  Matches matches;
  const std::size_t rows = (field_starts_.size() - 1) / kFields;
  if (needle.empty()) {
    matches.total = rows;
    for (std::size_t i = 0; i < std::min(rows, limit); ++i)
      matches.first.push_back(i);
    return matches;
  }
  std::string folded_needle;
  for (char c : needle)
    folded_needle += fold(c);

  std::size_t from = 0;
  while (true) {
    const std::size_t at = folded_.find(folded_needle, from);
    if (at == std::string::npos) break;
    // The field the match starts in; it must end there too.
    const auto next = std::upper_bound(field_starts_.begin(), field_starts_.end(), at);
    // With starts 0, 3 and 7, a match at 4 has next at index 2, so the field is 1.
    const std::size_t field = static_cast<std::size_t>(next - field_starts_.begin()) - 1;
    const std::size_t field_end = field_starts_[field + 1] - 1; // its zero byte
    // Only a needle holding a zero byte can run past the field's end.
    if (at + folded_needle.size() > field_end) {
      from = at + 1;
      continue;
    }
    const std::size_t row = field / kFields;
    if (matches.first.size() < limit) matches.first.push_back(row);
    ++matches.total;
    // Skipping the token's other fields counts it once: a match in field 5 is row 1 and resumes at
    // field 8.
    from = field_starts_[(row + 1) * kFields]; // the next token
  }
  return matches;
}

} // namespace xra
