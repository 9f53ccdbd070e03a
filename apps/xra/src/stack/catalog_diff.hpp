#pragma once

#include "answers/catalog_change.hpp"

#include "quellmark_content/radu_emote.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace xra {

// One change found between two catalogs, by position: a token or a pose
// index on each side that has it, and its range of the diff's token list.
struct CatalogDiffEntry {
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  CatalogSubject subject;
  CatalogChangeKind kind;
  std::uint32_t old_index = kNone;
  std::uint32_t new_index = kNone;
  std::uint32_t tokens_begin = 0; // into CatalogDiff::tokens
  std::uint32_t tokens_end = 0;
};

// Every change between two catalogs: token changes in byte order of the
// token, then pose changes in byte order of the pose (a rename under its
// old name), with their counts. Tokens are matched by text and poses by
// name, byte for byte. Holds positions only: it is read together with the
// two catalogs it was made from.
struct CatalogDiff {
  std::vector<CatalogDiffEntry> entries;
  // The tokens each pose change lists, as indexes into the old catalog's
  // tokens (each is in both).
  std::vector<std::uint32_t> tokens;
  CatalogCounts counts;
};

// Compares two catalogs. A token named on both sides by the same pose
// whose texts differ is changed through that pose: it is listed under the
// pose's change, not on its own. A pose that only the old catalog has and
// one that only the new has, with the same texts, are one rename when the
// tokens naming the old one are exactly those naming the new one (at least
// one); those tokens are then listed under the rename, not as re-pointed.
CatalogDiff diff_catalogs(const quellmark_content::RaduEmoteCatalog& old_catalog,
                          const quellmark_content::RaduEmoteCatalog& new_catalog);

// Which changes a reader asked for: all that match every filter given.
struct CatalogFilter {
  std::uint8_t kinds = 0;           // bits 1 << CatalogChangeKind; none set: every kind
  std::optional<std::string> token; // the token, or a pose change listing it
  std::optional<std::string> pose;  // the pose, or a token naming it on either side

  bool matches(const CatalogChange& change) const;
};

// Pushes the head and every change the filter admits into `sink`, then
// ends it. The counts in `head` are left as given: they describe the whole
// comparison, whatever the filter shows.
void emit_catalog_diff(const CatalogDiffHead& head, const CatalogDiff& diff,
                       const quellmark_content::RaduEmoteCatalog& old_catalog,
                       const quellmark_content::RaduEmoteCatalog& new_catalog,
                       const CatalogFilter& filter, CatalogChangeSink& sink);

} // namespace xra
