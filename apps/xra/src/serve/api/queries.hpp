#pragma once

#include "answers/diff_change.hpp"
#include "serve/indexes/entry_order.hpp"
#include "serve/indexes/id_range.hpp"
#include "serve/long/content_sniff.hpp"
#include "serve/long/grep_page.hpp"
#include "serve/transport/http.hpp"
#include "serve/transport/query.hpp"
#include "stack/grep_pattern.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

// Each endpoint's query, read once from the request's parameters and the
// number of archives mounted. A parser's refusal is the answer: 400 for a
// parameter that is wrong, 404 for an archive number past the last one,
// checked in the order the endpoint has always checked them.
namespace xra {

// Rows in one page of a list, at most.
inline constexpr std::uint64_t kMaxPage = 1000;

// Where a page of a list starts, and the rows asked for.
struct Page {
  std::uint64_t offset;
  std::uint64_t limit;
  std::uint64_t rows() const { return limit < kMaxPage ? limit : kMaxPage; }
};

// A key of the stack.
struct KeyQuery {
  std::string label;
  std::uint32_t id;
};

// /api/archive: a page of one archive's entries.
struct ArchiveQuery {
  std::size_t index;
  std::string label;             // empty: every namespace
  std::optional<IdRange> prefix; // none: every id
  Page page;
  EntryOrder order;
};

// /api/entry: one entry with its previews.
struct EntryQuery {
  std::size_t index;
  KeyQuery key;
  std::uint64_t hex_at;
  std::uint64_t token_at;
  std::uint64_t pose_at;
  std::optional<TextEncoding> encoding; // none: as the contents say
};

// /api/raw: an entry's contents as a download.
struct RawQuery {
  std::size_t index;
  KeyQuery key;
};

// /api/compare: the same key in two archives.
struct CompareQuery {
  std::size_t a;
  std::size_t b;
  KeyQuery key;
  std::uint64_t at;
};

// /api/which: the holders of a key in the stack of an archive.
struct WhichQuery {
  KeyQuery key;
  std::size_t index; // any archive of the stack asked for
};

// /api/find: the keys of a namespace an id prefix selects.
struct FindQuery {
  std::string label; // empty: none
  IdRange range;
  std::size_t index;
  Page page;
  std::optional<std::string> text; // a catalog token to resolve
};

// /api/conflicts: a filtered page of the stack's conflicts.
struct ConflictsQuery {
  std::string filter;
  std::optional<std::uint8_t> flag; // a flag bit, 0 for "none"; none: every conflict
  Page page;
};

// /api/catalog: a page of the catalog's rows matching a text.
struct CatalogQuery {
  std::string filter;
  Page page;
};

// /api/token: one token's resolution.
struct TokenQuery {
  std::string text;
};

// /api/diff: a page of the changes between two archives, or between the
// command line's two sides.
struct DiffQuery {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> pair; // none: the command line's
  std::optional<ChangeKind> kind;
  std::string label; // empty: every namespace
  Page page;
};

// /api/grep: one page of a contents search.
struct GrepQuery {
  PatternOptions pattern;
  bool utf16le;
  std::uint64_t limit;
  std::optional<GrepCursor> from;
};

template <typename T> using Parsed = std::expected<T, HttpAnswer>;

Parsed<ArchiveQuery> parse_archive_query(const Query& query, std::size_t archives);
Parsed<EntryQuery> parse_entry_query(const Query& query, std::size_t archives);
Parsed<RawQuery> parse_raw_query(const Query& query, std::size_t archives);
Parsed<CompareQuery> parse_compare_query(const Query& query, std::size_t archives);
Parsed<WhichQuery> parse_which_query(const Query& query, std::size_t archives);
Parsed<FindQuery> parse_find_query(const Query& query, std::size_t archives);
Parsed<ConflictsQuery> parse_conflicts_query(const Query& query, std::size_t archives);
Parsed<CatalogQuery> parse_catalog_query(const Query& query, std::size_t archives);
Parsed<TokenQuery> parse_token_query(const Query& query, std::size_t archives);
Parsed<DiffQuery> parse_diff_query(const Query& query, std::size_t archives);
Parsed<GrepQuery> parse_grep_query(const Query& query, std::size_t archives);

} // namespace xra
