/*
 * Produces the conflict list, the catalog page and the resolution of a single token.
 * write_conflicts walks a ConflictScan over the mount's stack, drops what kept rejects, and writes
 * the rows that fall in the page while counting all that match. write_catalog and write_token read
 * no archive, only the mount's catalog, and answer with the mount's own catalog error when there
 * is none.
 */
#include "answers/serving_record.hpp"
#include "answers/token_record.hpp"
#include "serve/api/answers.hpp"
#include "serve/transport/json_answer.hpp"

#include "quellmark_content/conflict_scan.hpp"
#include "quellmark_dat/resource_source.hpp"

#include <algorithm>
#include <fmt/format.h>

// The answers that look across the stack: conflicts and the catalog.
namespace xra {

using quellmark_content::Conflict;
using quellmark_content::ConflictCopy;
using quellmark_content::ConflictScan;
using quellmark_dat::XraEntry;
using tool_common::JsonWriter;

namespace {

// Whether `needle` occurs in `haystack`, ASCII letters compared without case.
bool contains_folded(std::string_view haystack, std::string_view needle) {
  // Needed for an empty haystack, where std::search returns the end and would read as no match.
  if (needle.empty()) return true;
  const auto fold = [](char c) {
    // Folded by hand so that the locale plays no part and bytes outside A to Z, such as those of
    // UTF-8 letters, compare exactly.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return fold(a) == fold(b); }) != haystack.end();
}

// Whether the conflict is one the query keeps: its key or one of its
// archives' paths holds the filter, and one of its copies carries the flag
// ("none": no flag).
bool kept(const Mount& mount, const ConflictsQuery& query, const Conflict& c) {
  constexpr std::uint8_t kKnown = XraEntry::kCompressed | XraEntry::kFallback;
  const auto carries = [&](const XraEntry& e) {
    // Dereferences the flag, so it may only be called when one is set. A flag of 0 asks for a copy
    // with neither known bit, and other bits do not count: a copy with only kFallback fails 0 and
    // passes kFallback.
    return *query.flag == 0 ? (e.flags & kKnown) == 0 : (e.flags & *query.flag) != 0;
  };
  const std::string key = quellmark_dat::key_text({c.namespace_->as_str(), c.file_id});
  bool match = contains_folded(key, query.filter);
  // Without a flag this starts out true, and the || below then never calls carries.
  bool flagged = !query.flag;
  // Filter and flag are gathered apart, so the copy whose path matches need not be the one that
  // carries the flag.
  for (const ConflictCopy& copy : c.copies) {
    match = match || contains_folded(mount.shown(copy.source), query.filter);
    flagged = flagged || carries(*copy.entry);
  }
  return match && flagged;
}

// The caller lends holders so that its storage is reused from row to row. served is a position in
// c.copies, not an archive number: with copies from archives 2 and 5 and served at 1, archive 5 is
// the one that serves.
void conflict_json(JsonWriter& json, const Mount& mount, const Conflict& c,
                   std::vector<HolderRecord>& holders) {
  holders.clear();
  for (std::size_t h = 0; h < c.copies.size(); ++h) {
    const ConflictCopy& copy = c.copies[h];
    holders.push_back({mount.shown(copy.source), {}, copy.entry, h == c.served, copy.source});
  }
  write_conflict_json(json, {c.namespace_->as_str(), c.file_id,
                             mount.shown(c.copies[c.served].source), c.reason, holders});
}

} // namespace

Written write_conflicts(const Mount& mount, const ConflictsQuery& query, JsonWriter& json) {
  std::vector<quellmark_content::ViewSource> sources;
  // Sources go in by stack order from 0, so the source numbers in the scan's copies can be handed
  // straight to mount.shown.
  for (std::size_t i = 0; i < mount.stack().sources().size(); ++i)
    sources.push_back({mount.shown(i), mount.reader(i)});
  ConflictScan scan(std::move(sources));
  json.begin_object().key("conflicts").begin_array();
  std::uint64_t total = 0;
  const std::uint64_t rows = query.page.rows();
  Conflict c;
  std::vector<HolderRecord> holders;
  for (;;) {
    auto more = scan.next(c);
    if (!more) return std::unexpected(failure(500, more.error()));
    if (!*more) break;
    if (!kept(mount, query, c)) continue;
    ++total;
    // An offset of 100 with 50 rows writes matches 101 to 150. The scan goes on past the page
    // because total has to count every match.
    if (total <= query.page.offset || total > query.page.offset + rows) continue;
    // Written before the next pass, as the holder records point at entries of c, which next()
    // refills.
    conflict_json(json, mount, c, holders);
  }
  json.end_array().field("total", total).field("offset", query.page.offset).end_object();
  return {};
}

Written write_catalog(const Mount& mount, const CatalogQuery& query, JsonWriter& json) {
  const auto* catalog = mount.catalog();
  // The mount's error text goes out unchanged as application/json, so it must already be a JSON
  // document.
  if (!catalog)
    return std::unexpected(HttpAnswer{500, "application/json", mount.catalog_error(), {}, {}});
  json.begin_object()
      .field("tokens", static_cast<std::uint64_t>(catalog->token_count()))
      .field("poses", static_cast<std::uint64_t>(catalog->pose_count()));
  json.key("rows").begin_array();
  // The offset is capped before it is narrowed, so that where size_t is smaller than 64 bits a
  // huge offset cannot wrap round to an early row. rows() is at most kMaxPage and needs no cap.
  const auto matches = mount.search()->find(
      query.filter, static_cast<std::size_t>(query.page.rows()),
      static_cast<std::size_t>(std::min<std::uint64_t>(query.page.offset, SIZE_MAX)));
  for (std::size_t i : matches.first) {
    // Tokens are unique, so this is what resolving the token's text gives.
    write_token_json(json, catalog->resolve_at(i));
  }
  const std::uint64_t total = matches.total;
  json.end_array().field("total", total).field("offset", query.page.offset).end_object();
  return {};
}

Written write_token(const Mount& mount, const TokenQuery& query, JsonWriter& json) {
  const auto* catalog = mount.catalog();
  if (!catalog)
    return std::unexpected(HttpAnswer{500, "application/json", mount.catalog_error(), {}, {}});
  const auto resolved = catalog->resolve(query.text);
  // An unknown token is a 404 here, unlike in write_find, where it is only a null field.
  if (!resolved) {
    return std::unexpected(failure(404, fmt::format("unknown soul emote token: {}", query.text)));
  }
  write_token_json(json, *resolved);
  return {};
}

} // namespace xra
