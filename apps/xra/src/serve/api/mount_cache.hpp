#pragma once

#include "serve/api/diff.hpp"

#include "quellmark_content/radu_emote.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace xra {

// A chat pose table decoded for the entry view, or why it could not be.
struct DecodedTable {
  std::size_t archive; // the number of the archive it is read from
  std::unique_ptr<const quellmark_content::RaduEmoteCatalog> catalog;
  std::string error; // when there is no catalog
};

// What answers over one mount keep for the next request: work a view asks
// for again and again, done once. A remount starts an empty one.
struct MountCache {
  // The entry view's decoded chat pose table, for one archive. Holds the
  // whole table, so only a table of bounded size is decoded.
  std::optional<DecodedTable> table;
  // The last diff asked for: its pages and filters need no second run.
  std::unique_ptr<DiffChanges> diff;
};

} // namespace xra
