/*
 * Gathers the ids that the prefix's range selects in one namespace from every archive of a stack,
 * then writes one page of them as sorted JSON without repeats. The namespace, prefix, archive and
 * page numbers are checked before an index is read. Whole runs are collected before paging because
 * the total counts distinct ids across the stack. The token lookup depends only on the text and
 * the catalog, not on the keys found.
 */
#include "answers/entry_record.hpp"
#include "serve/api/answer.hpp"
#include "serve/api/content.hpp"
#include "serve/indexes/id_range.hpp"
#include "serve/transport/url.hpp"
#include "tool_common/json_writer.hpp"

#include <algorithm>
#include <fmt/format.h>

// The find box's answer: the keys of one namespace a file id prefix
// selects, across a stack, and the catalog token the text names.
namespace xra {

using quellmark_content::Error;

HttpAnswer ServeContent::find(std::string_view query) const {
  const std::string label = query_param(query, "ns").value_or("");
  if (label.find('\0') != std::string::npos) return failure(400, "the namespace holds a NUL byte");
  const auto range = prefix_range(query_param(query, "prefix").value_or(""));
  if (!range) return failure(400, "the file id prefix is up to 8 hexadecimal digits");
  const auto number = number_param(query, "archive", 0);
  const auto at = number ? slot(*number) : std::nullopt;
  // A malformed number and one past the last archive both end as 404. The number only picks the
  // stack holding that archive; all of that stack's archives are searched.
  if (!at) return failure(404, "no such archive");
  const auto offset = number_param(query, "offset", 0);
  const auto limit = number_param(query, "limit", 100);
  if (!offset || !limit) return failure(400, "offset and limit are whole numbers");

  // Each archive's ids in the range are one run of its sorted index.
  std::vector<std::uint32_t> ids;
  std::vector<quellmark_dat::XraEntry> block;
  const auto& sources = at->stack->sources();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto& reader = *sources[i].reader();
    for (const auto& span : reader.namespace_spans()) {
      // An empty namespace matches no span, so the keys stay empty while the token is still looked
      // up.
      if (label.empty() || span.namespace_.as_str() != label) continue;
      auto a = lower_bound(reader, span, range->low);
      // The high end is exclusive: with low 0x10 and high 0x20, id 0x1f is in the run and 0x20 is
      // not.
      auto b = a ? lower_bound(reader, span, range->high) : a;
      if (!a || !b) {
        Error error = (a ? b : a).error();
        return failure(500, std::move(error).context(fmt::format("failed to read the index of {}",
                                                                 shown_[at->first + i])));
      }
      // Positions count from the span's start. A run of 10000 is read as 4096, 4096 and 1808
      // entries, which bounds the block's memory.
      for (std::uint32_t from = *a; from < *b;) {
        block.resize(std::min<std::uint32_t>(*b - from, 4096));
        if (auto read = reader.read_entries(span.start_index + from, block); !read) {
          return failure(500, Error::from_dat(read.error()));
        }
        for (const auto& e : block)
          ids.push_back(e.file_id);
        from += static_cast<std::uint32_t>(block.size());
      }
    }
  }
  // One archive's run comes sorted: the common case needs no sort.
  if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  // An id held by several archives becomes one key; unique drops only neighbours, so the ids must
  // be sorted by now.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  tool_common::JsonWriter json;
  json.begin_object().field("ns", label).key("token");
  const auto text = query_param(query, "text");
  const auto token = text && catalog_ ? catalog_->resolve(*text) : std::nullopt;
  if (token) {
    json.begin_object().field("token", token->token).field("pose", token->pose).end_object();
  } else {
    json.null();
  }
  json.key("keys").begin_array();
  // A huge offset may wrap this sum to a small number, but the end then lies below the offset and
  // the page is empty.
  const std::uint64_t end =
      std::min<std::uint64_t>(ids.size(), *offset + std::min(*limit, kMaxPage));
  for (std::uint64_t k = *offset; k < end; ++k) {
    json.begin_object();
    serving_json(json, *at, label, ids[k]);
    json.end_object();
  }
  json.end_array()
      .field("total", static_cast<std::uint64_t>(ids.size()))
      .field("offset", *offset)
      .field("limit", std::min(*limit, kMaxPage))
      .end_object();
  return ok(json);
}

} // namespace xra
