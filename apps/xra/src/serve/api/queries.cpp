/*
 * Turns query parameters into one typed struct per kind of request, or into the finished HTTP
 * answer that refuses them. The local helpers each check a parameter or group that several
 * requests share, and the parse functions chain them, returning at the first failure, so the order
 * of the checks decides which error a request with several faults gets. Numbers that
 * archive_number rejects give 404, and the other refusals give 400. No state is kept between
 * calls, and no archive is read here.
 */
#include "serve/api/queries.hpp"

#include "base/text.hpp"
#include "serve/transport/json_answer.hpp"

#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/resource_namespace.hpp"

namespace xra {

using quellmark_content::Error;

namespace {

// The unexpected value converts to Parsed of whatever type the caller returns, so one helper
// serves all the parsers.
std::unexpected<HttpAnswer> refuse(std::string_view message) {
  return std::unexpected(failure(400, message));
}

// A namespace filter: empty selects by the endpoint's rule, and a NUL byte
// could never be stored in a label.
Parsed<std::string> label_filter(const Query& query) {
  std::string label(query.text_or_empty("ns"));
  if (label.find('\0') != std::string::npos) return refuse("the namespace holds a NUL byte");
  return label;
}

// Unlike label_filter, this refuses an empty namespace, since a key names exactly one entry. The
// label is copied into the result, so the key does not depend on the query's text staying alive.
Parsed<KeyQuery> key_query(const Query& query) {
  const auto label = query.text("ns");
  const auto id_text = query.text("id");
  if (!label || !id_text) return refuse("an entry needs ns and id");
  if (label->empty() || label->find('\0') != std::string_view::npos) {
    return refuse("the namespace is empty or holds a NUL byte");
  }
  const auto id = parse_u32(*id_text);
  if (!id) return refuse(id.error());
  return KeyQuery{std::string(*label), *id};
}

// Here `rows` is the limit used when the request gives none. The limit is not capped at this point
// and 0 is accepted; whoever cuts the page applies the maximum.
Parsed<Page> page_query(const Query& query, std::uint64_t rows) {
  const auto offset = query.number("offset", 0);
  const auto limit = query.number("limit", rows);
  if (!offset || !limit) return refuse("offset and limit are whole numbers");
  return Page{*offset, *limit};
}

// The archive parameter `name` (`fallback` when absent), one of the
// `archives` mounted.
Parsed<std::size_t> archive_number(const Query& query, std::string_view name,
                                   std::uint64_t fallback, std::size_t archives) {
  // Callers that require the parameter pass UINT64_MAX as the fallback: no archive count exceeds
  // it, so a missing number fails the range test and becomes the same 404 as a malformed one. With
  // a fallback of 0, a missing number means the first archive, and is still refused when none is
  // mounted. The cast below loses nothing because the number is already less than a size_t.
  const auto number = query.number(name, fallback);
  if (!number || *number >= archives) return std::unexpected(failure(404, "no such archive"));
  return static_cast<std::size_t>(*number);
}

// The reason prefix_range gives is replaced by one fixed message, the same text for every request
// that takes a prefix.
Parsed<IdRange> id_prefix(const Query& query) {
  const auto range = prefix_range(query.text_or_empty("prefix"));
  if (!range) return refuse("the file id prefix is up to 8 hexadecimal digits");
  return *range;
}

} // namespace

Parsed<ArchiveQuery> parse_archive_query(const Query& query, std::size_t archives) {
  auto index = archive_number(query, "archive", UINT64_MAX, archives);
  if (!index) return std::unexpected(std::move(index.error()));
  auto label = label_filter(query);
  if (!label) return std::unexpected(std::move(label.error()));
  auto range = id_prefix(query);
  if (!range) return std::unexpected(std::move(range.error()));
  auto page = page_query(query, 100);
  if (!page) return std::unexpected(std::move(page.error()));
  const auto order = parse_entry_order(query.text_or_empty("sort"));
  if (!order)
    return refuse("sort is key, type, size, stored or ratio, with - first for descending");
  // An empty prefix is passed on as no range at all, so the reader of the struct can tell an
  // unfiltered listing from one narrowed by id. The prefix has been validated by now in either
  // case.
  const bool prefixed = !query.text_or_empty("prefix").empty();
  return ArchiveQuery{*index, std::move(*label), prefixed ? std::optional(*range) : std::nullopt,
                      *page, *order};
}

Parsed<EntryQuery> parse_entry_query(const Query& query, std::size_t archives) {
  auto index = archive_number(query, "archive", UINT64_MAX, archives);
  if (!index) return std::unexpected(std::move(index.error()));
  auto key = key_query(query);
  if (!key) return std::unexpected(std::move(key.error()));
  const auto hex_at = query.number("hex", 0);
  if (!hex_at) return refuse("hex is a byte offset");
  const auto token_at = query.number("token_offset", 0);
  const auto pose_at = query.number("pose_offset", 0);
  if (!token_at || !pose_at) return refuse("token_offset and pose_offset are whole numbers");
  const std::string_view encoding_name = query.text_or_empty("encoding");
  const auto encoding = parse_text_encoding(encoding_name);
  // Only a name that was given and not recognised is refused. Without a name the request goes
  // through with whatever the parser returned for empty text.
  if (!encoding_name.empty() && !encoding) {
    return refuse("encoding is utf-8, utf-16le, utf-16be or windows-1252");
  }
  return EntryQuery{*index, std::move(*key), *hex_at, *token_at, *pose_at, encoding};
}

Parsed<RawQuery> parse_raw_query(const Query& query, std::size_t archives) {
  auto index = archive_number(query, "archive", UINT64_MAX, archives);
  if (!index) return std::unexpected(std::move(index.error()));
  auto key = key_query(query);
  if (!key) return std::unexpected(std::move(key.error()));
  return RawQuery{*index, std::move(*key)};
}

// Both numbers use the same numbering across the stack and the NEW side, so the pair may span the
// two. Nothing demands that they differ. A bad key is reported before a bad `b`, but after a bad
// `a`.
Parsed<CompareQuery> parse_compare_query(const Query& query, std::size_t archives) {
  auto a = archive_number(query, "a", UINT64_MAX, archives);
  if (!a) return std::unexpected(std::move(a.error()));
  auto key = key_query(query);
  if (!key) return std::unexpected(std::move(key.error()));
  auto b = archive_number(query, "b", UINT64_MAX, archives);
  if (!b) return std::unexpected(std::move(b.error()));
  const auto at = query.number("at", 0);
  if (!at) return refuse("at is a byte offset");
  return CompareQuery{*a, *b, std::move(*key), *at};
}

Parsed<WhichQuery> parse_which_query(const Query& query, std::size_t archives) {
  auto key = key_query(query);
  if (!key) return std::unexpected(std::move(key.error()));
  // The stack asked for; the NEW side of the command line's pair when the
  // number of one of its archives is given.
  auto index = archive_number(query, "archive", 0, archives);
  if (!index) return std::unexpected(std::move(index.error()));
  // This runs the label through the archive library's own namespace rules, beyond the empty and
  // NUL checks of key_query. The converted namespace is discarded and the label travels on as
  // text.
  if (auto valid = quellmark_dat::ResourceNamespace::from_text(key->label); !valid) {
    return std::unexpected(failure(400, Error::from_dat(valid.error())));
  }
  return WhichQuery{std::move(*key), *index};
}

// The range is always present here, unlike in ArchiveQuery, so an empty prefix simply yields the
// range prefix_range gives for it. The text stays optional, which keeps a request without text
// distinct from one with some.
Parsed<FindQuery> parse_find_query(const Query& query, std::size_t archives) {
  auto label = label_filter(query);
  if (!label) return std::unexpected(std::move(label.error()));
  auto range = id_prefix(query);
  if (!range) return std::unexpected(std::move(range.error()));
  auto index = archive_number(query, "archive", 0, archives);
  if (!index) return std::unexpected(std::move(index.error()));
  auto page = page_query(query, 100);
  if (!page) return std::unexpected(std::move(page.error()));
  std::optional<std::string> text;
  if (const auto given = query.text("text")) text.emplace(*given);
  return FindQuery{std::move(*label), *range, *index, *page, std::move(text)};
}

Parsed<ConflictsQuery> parse_conflicts_query(const Query& query, std::size_t) {
  const std::string_view flag = query.text_or_empty("flag");
  // No value means no filter on flags, while 0 is a real filter, set by "none". Testing the bit
  // for zero instead of for presence would merge the two.
  std::optional<std::uint8_t> bit;
  if (flag == "compressed") {
    bit = quellmark_dat::XraEntry::kCompressed;
  } else if (flag == "fallback") {
    bit = quellmark_dat::XraEntry::kFallback;
  } else if (flag == "none") {
    bit = 0;
  } else if (!flag.empty()) {
    return refuse("flag is compressed, fallback or none");
  }
  auto page = page_query(query, 100);
  if (!page) return std::unexpected(std::move(page.error()));
  return ConflictsQuery{std::string(query.text_or_empty("q")), bit, *page};
}

Parsed<CatalogQuery> parse_catalog_query(const Query& query, std::size_t) {
  // Catalog pages default to 200 rows, where the other paged requests here default to 100.
  auto page = page_query(query, 200);
  if (!page) return std::unexpected(std::move(page.error()));
  return CatalogQuery{std::string(query.text_or_empty("q")), *page};
}

Parsed<TokenQuery> parse_token_query(const Query& query, std::size_t) {
  const auto text = query.text("text");
  // Only the presence of the text is tested; whether it names a token is not decided here.
  if (!text) return refuse("a token needs text");
  return TokenQuery{std::string(*text)};
}

Parsed<DiffQuery> parse_diff_query(const Query& query, std::size_t) {
  const auto old_index = query.number("old", UINT64_MAX);
  const auto new_index = query.number("new", UINT64_MAX);
  if (!old_index || !new_index) return refuse("old and new are archive indexes");
  // UINT64_MAX marks a number that was not given. Giving old=0 alone makes the two sides of this
  // test differ and is refused; old=0 with new=1 passes and becomes the pair (0, 1); giving
  // neither passes too and leaves the pair empty. The numbers are not compared with the count of
  // archives here.
  if ((*old_index == UINT64_MAX) != (*new_index == UINT64_MAX)) {
    return refuse("a diff needs both old and new");
  }
  const std::string_view kind_name = query.text_or_empty("kind");
  const auto kind = change_kind(kind_name);
  if (!kind_name.empty() && !kind) return refuse("kind is added, removed or changed");
  auto label = label_filter(query);
  if (!label) return std::unexpected(std::move(label.error()));
  auto page = page_query(query, 100);
  if (!page) return std::unexpected(std::move(page.error()));
  DiffQuery diff{std::nullopt, kind, std::move(*label), *page};
  if (*old_index != UINT64_MAX) diff.pair.emplace(*old_index, *new_index);
  return diff;
}

Parsed<GrepQuery> parse_grep_query(const Query& query, std::size_t) {
  // Value-initialised, so fields not set below hold their defaults. The pattern's cost limit is
  // one of them, and grep_answer overwrites it before compiling.
  GrepQuery grep{};
  grep.pattern.pattern = query.text_or_empty("pattern");
  if (grep.pattern.pattern.empty()) return refuse("a contents search needs a pattern");
  const auto fixed = query.flag("fixed");
  const auto icase = query.flag("icase");
  const auto word = query.flag("word");
  const auto utf16 = query.flag("utf16le");
  if (!fixed || !icase || !word || !utf16)
    return refuse("fixed, icase, word and utf16le are 0 or 1");
  grep.pattern.fixed = *fixed;
  grep.pattern.ignore_case = *icase;
  grep.pattern.word = *word;
  grep.utf16le = *utf16;
  const auto limit = query.number("limit", 100);
  // Zero is refused here, though page_query lets it through. The upper bound comes later, when
  // grep_answer takes the smaller of this and kMaxPage.
  if (!limit || *limit == 0) return refuse("limit is a whole number above 0");
  grep.limit = *limit;
  // A missing or empty cursor leaves `from` unset, which is how a first page is asked for. A
  // cursor that does not parse is refused rather than ignored, as ignoring it would silently start
  // the search over.
  if (const std::string_view cursor = query.text_or_empty("from"); !cursor.empty()) {
    grep.from = GrepCursor::parse(cursor);
    if (!grep.from) return refuse("from is not a cursor a page of this search gave");
  }
  return grep;
}

} // namespace xra
