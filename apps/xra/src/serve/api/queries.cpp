#include "serve/api/content.hpp"

#include "answers/serving_record.hpp"
#include "answers/token_record.hpp"
#include "base/archive_open.hpp"
#include "serve/api/answer.hpp"
#include "serve/transport/url.hpp"
#include "tool_common/json_writer.hpp"

#include "quellmark_content/conflict_scan.hpp"
#include "quellmark_dat/resource_source.hpp"
#include "tool_common/catalog_report.hpp"

#include <algorithm>
#include <fmt/format.h>

// The answers that look across the stack: conflicts and the catalog.
namespace xra {

using quellmark_content::Conflict;
using quellmark_content::ConflictCopy;
using quellmark_content::ConflictScan;
using quellmark_content::Error;
using quellmark_content::ViewSource;
using quellmark_dat::XraEntry;

HttpAnswer ServeContent::conflicts(std::string_view query) const {
  const std::string filter = query_param(query, "q").value_or("");
  // Keeps the keys one of whose copies carries the flag ("none": no flag).
  const std::string flag = query_param(query, "flag").value_or("");
  constexpr std::uint8_t kKnown = XraEntry::kCompressed | XraEntry::kFallback;
  const std::uint8_t bit = flag == "compressed" ? XraEntry::kCompressed
                           : flag == "fallback" ? XraEntry::kFallback
                                                : 0;
  if (!flag.empty() && bit == 0 && flag != "none") {
    return failure(400, "flag is compressed, fallback or none");
  }
  const auto carries = [&](const XraEntry& e) {
    return bit == 0 ? (e.flags & kKnown) == 0 : (e.flags & bit) != 0;
  };
  const auto offset = number_param(query, "offset", 0);
  const auto limit = number_param(query, "limit", 100);
  if (!offset || !limit) return failure(400, "offset and limit are whole numbers");
  const std::uint64_t rows = std::min(*limit, kMaxPage);

  std::vector<ViewSource> sources;
  for (std::size_t i = 0; i < repository_.sources().size(); ++i) {
    sources.push_back({shown_[i], repository_.sources()[i].reader()});
  }
  ConflictScan scan(std::move(sources));
  tool_common::JsonWriter json;
  json.begin_object().key("conflicts").begin_array();
  std::uint64_t total = 0;
  Conflict c;
  std::vector<HolderRecord> holders;
  for (;;) {
    auto more = scan.next(c);
    if (!more) return failure(500, more.error());
    if (!*more) break;
    const std::string_view label = c.namespace_->as_str();
    const std::string key = quellmark_dat::key_text({label, c.file_id});
    bool match = contains_folded(key, filter);
    bool flagged = flag.empty();
    for (const ConflictCopy& copy : c.copies) {
      match = match || contains_folded(shown_[copy.source], filter);
      flagged = flagged || carries(*copy.entry);
    }
    if (!match || !flagged) continue;
    ++total;
    if (total <= *offset || total > *offset + rows) continue;
    holders.clear();
    for (std::size_t h = 0; h < c.copies.size(); ++h) {
      const ConflictCopy& copy = c.copies[h];
      holders.push_back({shown_[copy.source], {}, copy.entry, h == c.served, copy.source});
    }
    write_conflict_json(json,
                        {label, c.file_id, shown_[c.copies[c.served].source], c.reason, holders});
  }
  json.end_array().field("total", total).field("offset", *offset).end_object();
  return ok(json);
}

HttpAnswer ServeContent::catalog(std::string_view query) const {
  if (!catalog_) return {500, "application/json", catalog_error_, {}, {}};
  const std::string q = query_param(query, "q").value_or("");
  const auto offset = number_param(query, "offset", 0);
  const auto limit = number_param(query, "limit", 200);
  if (!offset || !limit) return failure(400, "offset and limit are whole numbers");
  const std::uint64_t rows = std::min(*limit, kMaxPage);
  tool_common::JsonWriter json;
  json.begin_object()
      .field("tokens", static_cast<std::uint64_t>(catalog_->token_count()))
      .field("poses", static_cast<std::uint64_t>(catalog_->pose_count()));
  json.key("rows").begin_array();
  const auto matches =
      search_->find(q, static_cast<std::size_t>(rows),
                    static_cast<std::size_t>(std::min<std::uint64_t>(*offset, SIZE_MAX)));
  for (std::size_t i : matches.first) {
    // Tokens are unique, so this is what resolving the token's text gives.
    write_token_json(json, catalog_->resolve_at(i));
  }
  const std::uint64_t total = matches.total;
  json.end_array().field("total", total).field("offset", *offset).end_object();
  return ok(json);
}

HttpAnswer ServeContent::token(std::string_view query) const {
  const auto text = query_param(query, "text");
  if (!text) return failure(400, "a token needs text");
  if (!catalog_) return {500, "application/json", catalog_error_, {}, {}};
  const auto resolved = catalog_->resolve(*text);
  if (!resolved) return failure(404, fmt::format("unknown soul emote token: {}", *text));
  tool_common::JsonWriter json;
  write_token_json(json, *resolved);
  return ok(json);
}

} // namespace xra
