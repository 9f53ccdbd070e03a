/*
 * Reports which archive of a stack serves a key and which others hold it. write_serving writes one
 * key's report into a JSON object its caller has opened. write_which does that for a single key,
 * while write_find first gathers the ids of a range with ids_in_range and then reports on those of
 * one page. Archives are counted in two ways here: by source, from 0 within a stack, and by the
 * mount's number, which is the slot's first plus the source.
 */
#include "answers/serving_record.hpp"
#include "serve/api/answers.hpp"
#include "serve/indexes/id_range.hpp"
#include "serve/transport/json_answer.hpp"
#include "stack/serving.hpp"

#include <algorithm>
#include <fmt/format.h>

// Which copy of a key a stack serves, for one key (which, the entry view)
// and for the keys of a namespace an id prefix selects (the find box).
namespace xra {

using quellmark_content::Error;
using tool_common::JsonWriter;

namespace {

// Each archive's ids in the range are one run of its sorted index: the ids
// of `label` in the range across the stack at `at`, sorted, once each.
std::expected<std::vector<std::uint32_t>, Error>
ids_in_range(const Mount& mount, const Slot& at, std::string_view label, IdRange range) {
  std::vector<std::uint32_t> ids;
  std::vector<quellmark_dat::XraEntry> block;
  const auto& sources = at.stack->sources();
  // An empty label ends the loop before the first archive, so the result is an empty list and not
  // an error.
  for (std::size_t i = 0; i < sources.size() && !label.empty(); ++i) {
    const auto& reader = *sources[i].reader();
    auto runs = select_runs(reader, label, range);
    if (!runs) {
      return std::unexpected(
          std::move(runs.error())
              .context(fmt::format("failed to read the index of {}", mount.shown(at.first + i))));
    }
    for (const IndexRun& run : *runs) {
      for (std::uint32_t done = 0; done < run.count;) {
        // Entries are read at most 4096 at a time to bound the block: a run of 10000 takes reads
        // of 4096, 4096 and 1808. The block's size also tells read_entries how many to read, so it
        // has to shrink for the last piece.
        block.resize(std::min<std::uint32_t>(run.count - done, 4096));
        // One unreadable archive fails the whole list, as a shorter one would pass for complete.
        if (auto read = reader.read_entries(run.first + done, block); !read) {
          return std::unexpected(Error::from_dat(read.error()));
        }
        for (const auto& e : block)
          ids.push_back(e.file_id);
        done += static_cast<std::uint32_t>(block.size());
      }
    }
  }
  // One archive's run comes sorted: the common case needs no sort.
  if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  // unique drops only equal neighbours, so it depends on the sort above. An id held by three
  // archives is left once.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

} // namespace

// The caller must have an object open in the writer; this adds fields to it and leaves it open.
void write_serving(JsonWriter& json, const Mount& mount, const Slot& stack, std::string_view label,
                   std::uint32_t id) {
  const auto serving = assemble_serving(*stack.stack, label, id);
  const auto number = [&](std::size_t source) { return stack.first + source; };
  std::vector<std::string> errors;
  std::vector<HolderRecord> holders;
  if (serving) {
    // Room for every push below is reserved up front, so the vector never moves a string whose
    // reference went into a holder record.
    errors.reserve(serving->copies.size() + serving->unread.size());
    for (const ServingCopy& copy : serving->copies) {
      errors.push_back(copy.entry ? std::string() : copy.entry.error().to_string());
      // A copy whose entry could not be read is listed with a null entry and its error text. The
      // entry pointer leads into serving, which has to outlive holders. If nothing is served, the
      // comparison is false for each copy.
      holders.push_back({mount.shown(number(copy.source)),
                         {},
                         copy.entry ? &*copy.entry : nullptr,
                         serving->served == copy.source,
                         number(copy.source),
                         errors.back()});
    }
    // Archives that could not be searched are listed after the copies, never as the serving one,
    // so that the gap shows.
    for (const auto& failed : serving->unread) {
      errors.push_back(failed.error.to_string());
      holders.push_back({mount.shown(number(failed.source)),
                         {},
                         nullptr,
                         false,
                         number(failed.source),
                         errors.back()});
    }
  }
  std::optional<std::string_view> served_by;
  if (serving && serving->served) served_by = mount.shown(number(*serving->served));
  const ServingRecord record{label, id, served_by,
                             serving ? serving->reason : quellmark_dat::ServingReason{}, holders};
  write_serving_head(json, record, served_by.has_value());
  json.key("holders").begin_array();
  for (const HolderRecord& holder : holders)
    write_holder_json(json, holder);
  json.end_array();
  // A failure becomes a field beside an empty holder list and not a failed request, so one bad key
  // in a find leaves the other keys' reports intact.
  if (!serving) json.field("serving_error", serving.error().message());
}

Written write_which(const Mount& mount, const WhichQuery& query, JsonWriter& json) {
  json.begin_object();
  // The slot is dereferenced without a test: parse_which_query has to have refused an index past
  // the last archive.
  write_serving(json, mount, *mount.slot(query.index), query.key.label, query.key.id);
  json.end_object();
  return {};
}

Written write_find(const Mount& mount, const FindQuery& query, JsonWriter& json) {
  const auto at = mount.slot(query.index);
  const auto ids = ids_in_range(mount, *at, query.label, query.range);
  if (!ids) return std::unexpected(failure(500, ids.error()));

  json.begin_object().field("namespace", query.label).key("token");
  const auto* catalog = mount.catalog();
  // The token is written as null in three cases: no text was asked for, the mount has no catalog,
  // or the text does not resolve.
  const auto token = query.text && catalog ? catalog->resolve(*query.text) : std::nullopt;
  if (token) {
    json.begin_object().field("token", token->token).field("pose", token->pose).end_object();
  } else {
    json.null();
  }
  json.key("keys").begin_array();
  // With 130 ids, an offset of 100 and 50 rows, end is 130 and 30 keys are written. An offset past
  // the last id writes none, and neither does a sum that wraps, since it lands below the offset.
  const std::uint64_t end =
      std::min<std::uint64_t>(ids->size(), query.page.offset + query.page.rows());
  for (std::uint64_t k = query.page.offset; k < end; ++k) {
    json.begin_object();
    write_serving(json, mount, *at, query.label, (*ids)[k]);
    json.end_object();
  }
  // total counts the whole range, not the page, and limit is the capped number: a request for 5000
  // rows reports 1000.
  json.end_array()
      .field("total", static_cast<std::uint64_t>(ids->size()))
      .field("offset", query.page.offset)
      .field("limit", query.page.rows())
      .end_object();
  return {};
}

} // namespace xra
