/*
 * Writes two JSON answers from the mounted readers: the archives with their state on disk, and one
 * page of one archive's entries. A page starts from the index runs that match the label and
 * prefix. In ascending key order it is read straight from those runs; in another order every
 * selected record is ranked first and the page's rows are read again. Both ways count positions
 * through the runs as if they were joined end to end. A read can fail with the document half
 * written, and the returned refusal then takes its place.
 */
#include "answers/entry_record.hpp"
#include "answers/stack_record.hpp"
#include "serve/api/answers.hpp"
#include "serve/indexes/entry_order.hpp"
#include "serve/indexes/id_range.hpp"
#include "serve/transport/json_answer.hpp"

#include "quellmark_dat/display_path.hpp"

#include <algorithm>
#include <fmt/format.h>

// The stack's archives, and a page of one archive's entries.
namespace xra {

using quellmark_content::Error;
using quellmark_dat::NamespaceSpan;
using quellmark_dat::XraEntry;
using quellmark_dat::XraReader;
using tool_common::JsonWriter;

namespace {

// "namespaces": each of the archive's labels with its entry count.
void namespaces_json(JsonWriter& json, const XraReader& reader) {
  json.key("namespaces").begin_array();
  for (const NamespaceSpan& span : reader.namespace_spans()) {
    json.begin_object()
        .field("label", span.namespace_.as_str())
        .field("entries", span.entry_count)
        .end_object();
  }
  json.end_array();
}

// The index counts through the whole mount, the stack's own archives first and those of the
// compared stack after them, so one number is enough to name an archive.
void archive_json(JsonWriter& json, const Mount& mount, std::size_t index) {
  const XraReader& reader = *mount.reader(index);
  json.begin_object()
      .field("index", static_cast<std::uint64_t>(index))
      .field("path", mount.shown(index))
      .field("size", reader.file_len())
      .field("entries", reader.header().entry_count)
      .field("on_disk", mount.on_disk(index));
  namespaces_json(json, reader);
  json.end_object();
}

void entry_json(JsonWriter& json, std::string_view label, const XraEntry& entry) {
  json.begin_object();
  write_entry_fields(json, label, entry, kListedEntry);
  json.end_object();
}

// The selected entries of a page in key order: the runs read as they are.
std::expected<void, quellmark_dat::DatError>
key_order_page(JsonWriter& json, const XraReader& reader, const std::vector<IndexRun>& runs,
               std::uint64_t skip, std::uint64_t left) {
  for (const IndexRun& run : runs) {
    // With runs of 10 and 20 records and an offset of 15, the first run is passed over and skip
    // falls to 5, so reading starts at the second run's sixth record.
    if (skip >= run.count) {
      skip -= run.count;
      continue;
    }
    // The minimum is taken in 64 bits and never exceeds the run's own count, so the narrowing
    // loses nothing.
    const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, run.count - skip));
    // As skip is below the count here, zero means that the page is full.
    if (take == 0) break;
    auto read = reader.for_each_entry(
        run.first + static_cast<std::uint32_t>(skip), take,
        [&](std::uint32_t, const XraEntry& e) { entry_json(json, run.label, e); });
    if (!read) return std::unexpected(std::move(read.error()));
    // Only the first run read is entered part way; later ones start at their first record.
    skip = 0;
    left -= take;
  }
  return {};
}

// Every selected record is ranked, in blocks, then only the page is read
// again.
std::expected<void, quellmark_dat::DatError> sorted_page(JsonWriter& json, const XraReader& reader,
                                                         const std::vector<IndexRun>& runs,
                                                         std::uint64_t total, EntryOrder order,
                                                         const Page& page) {
  // One small record is kept for each selected entry, while the entries themselves pass through a
  // block of 4096, so a large archive is never held whole.
  std::vector<RankedEntry> ranked;
  ranked.reserve(static_cast<std::size_t>(total));
  std::vector<XraEntry> block(4096);
  std::uint32_t position = 0;
  for (const IndexRun& run : runs) {
    for (std::uint32_t done = 0; done < run.count;) {
      const auto n =
          static_cast<std::uint32_t>(std::min<std::size_t>(block.size(), run.count - done));
      auto read = reader.read_entries(run.first + done, std::span(block).first(n));
      if (!read) return std::unexpected(std::move(read.error()));
      // The position runs on from one run to the next instead of starting again, so it names a
      // record among all those selected.
      for (std::uint32_t i = 0; i < n; ++i, ++position)
        ranked.push_back({order_value(order.column, block[i], position), position});
      done += n;
    }
  }
  for (std::uint32_t local :
       page_in_order(std::move(ranked), order.descending, page.offset, page.rows())) {
    // Turns a position back into a run and a place in it: with runs of 10 and 20 records, position
    // 12 is the second run's record 2. The loop needs no end check because each position is below
    // the sum of the counts.
    const IndexRun* run = runs.data();
    while (local >= run->count) {
      local -= run->count;
      ++run;
    }
    // The page's rows can lie anywhere in the index, so each is read alone, into the block's first
    // element.
    auto read = reader.read_entries(run->first + local, std::span(block).first(1));
    if (!read) return std::unexpected(std::move(read.error()));
    entry_json(json, run->label, block[0]);
  }
  return {};
}

} // namespace

void write_stack(const Mount& mount, const StackNews& news, JsonWriter& json) {
  const auto& stack = mount.stack();
  json.begin_object();
  json.field("generation", news.generation);
  write_stack_source(json, stack);
  json.key("archives").begin_array();
  for (std::size_t i = 0; i < stack.sources().size(); ++i)
    archive_json(json, mount, i);
  json.end_array();
  write_skipped_json(json, stack);
  json.key("added").begin_array();
  for (const std::string& path : news.added)
    json.string(path);
  json.end_array();
  json.key("diff");
  // Without a second path "diff" is null; with one, it is an object even if that side added no
  // archives.
  if (mount.other_path()) {
    json.begin_object()
        .field("old", quellmark_dat::display_path(mount.stack_path()))
        .field("new", quellmark_dat::display_path(*mount.other_path()));
    json.key("archives").begin_array();
    for (std::size_t i = stack.sources().size(); i < mount.archives(); ++i)
      archive_json(json, mount, i);
    json.end_array().end_object();
  } else {
    json.null();
  }
  json.end_object();
}

Written write_archive_page(const Mount& mount, const ArchiveQuery& query, JsonWriter& json) {
  // The number must already be known to name a mounted archive.
  const std::size_t index = query.index;
  const XraReader& reader = *mount.reader(index);
  // Done before the object is opened, so a failure here leaves the writer untouched.
  auto runs = select_runs(reader, query.label, query.prefix);
  if (!runs) return std::unexpected(failure(500, runs.error()));
  // Counts the whole selection, not the page, so a client can tell how many pages there are.
  std::uint64_t total = 0;
  for (const IndexRun& run : *runs)
    total += run.count;

  json.begin_object()
      .field("index", static_cast<std::uint64_t>(index))
      .field("path", mount.shown(index))
      .field("on_disk", mount.on_disk(index));
  namespaces_json(json, reader);
  json.key("entries").begin_array();
  // The index is already in ascending key order, so only this case skips the ranking; descending
  // key order goes through it like the other columns.
  const bool key_order = query.order.column == EntryColumn::Key && !query.order.descending;
  auto read = key_order ? key_order_page(json, reader, *runs, query.page.offset, query.page.rows())
                        : sorted_page(json, reader, *runs, total, query.order, query.page);
  if (!read) {
    return std::unexpected(failure(
        500, Error::from_dat(read.error())
                 .context(fmt::format("failed to read the index of {}", mount.shown(index)))));
  }
  json.end_array();
  json.field("total", total)
      .field("offset", query.page.offset)
      .field("limit", query.page.rows())
      .end_object();
  return {};
}

} // namespace xra
