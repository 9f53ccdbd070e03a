/*
 * Answers the API requests of the server from archives that open() mounts once and keeps. handle()
 * picks a handler by path; the handlers read their query, find an archive by its number in slots_
 * or a key by namespace and id, and write JSON or hand back a body. slots_, shown_ and stamps_
 * share one numbering, the stack's archives first and the other side's after them. Work that may
 * take long, such as previews and comparisons, gets a first slice in the handler and then goes on
 * as the answer's body.
 */
#include "serve/serve_content.hpp"

#include "answers/entry_record.hpp"
#include "answers/serving_record.hpp"
#include "answers/stack_record.hpp"
#include "base/archive_open.hpp"
#include "base/text.hpp"
#include "serve/compare_answer.hpp"
#include "serve/content_sniff.hpp"
#include "serve/entry_order.hpp"
#include "serve/id_range.hpp"
#include "serve/serve_answer.hpp"
#include "serve/serve_entry_preview.hpp"
#include "serve/serve_entry_stream.hpp"
#include "serve/serve_url.hpp"
#include "stack/content_mount.hpp"
#include "tool_common/json_writer.hpp"

#include "quellmark_content/error_report.hpp"
#include "quellmark_dat/display_path.hpp"
#include "quellmark_dat/file_type/chat_pose_table.hpp"
#include "quellmark_dat/utf8.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fmt/format.h>
#include <system_error>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::NamespaceSpan;
using quellmark_dat::XraEntry;
using quellmark_dat::XraReader;

namespace {

constexpr std::size_t kHexPage = 4096;      // bytes per hex page
constexpr std::size_t kTextPreview = 65536; // bytes of the text preview
// Decompressing toward a deep hex page, or comparing two large copies, goes
// on across turns of the server's loop, this long in each, so other clients
// are answered meanwhile. A request takes a few turns to be answered, each
// waiting for one slice.
constexpr std::chrono::microseconds kPreviewSlice{1000};
constexpr std::size_t kTableRows = 100; // rows of each decoded table's page
// A table is decoded whole; a larger one is not shown, so the view's memory
// stays bounded whatever an archive claims.
constexpr std::uint64_t kTableBytes = std::uint64_t{16} << 20;

// A download name made of the key, with only harmless characters, and the
// extension its contents call for.
std::string download_name(std::string_view label, std::uint32_t id, std::string_view extension) {
  std::string name;
  for (char c : label) {
    // Quotes, slashes, control bytes and each byte of a non-ASCII character become '_', so the
    // label cannot end the quoted file name in the header. Label "a/b" with id 31 and extension
    // "png" gives a_b_0x0000001F.png.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.';
    name += plain ? c : '_';
  }
  // A browser opens a saved .svg as an active document, scripts and all;
  // named as text, it opens as text, as HTML already does.
  if (extension == "svg") return fmt::format("{}_0x{:08X}.svg.txt", name, id);
  return fmt::format("{}_0x{:08X}.{}", name, id, extension);
}

// A page of each of the decoded chat pose table's lists, from `token_at`
// and `pose_at`, as the entry view shows it; its error when it is none.
std::string table_json(const DecodedTable& table, std::size_t token_at, std::size_t pose_at) {
  tool_common::JsonWriter json;
  // A table without a catalog was too large, unreadable or malformed; its error text then stands
  // in for the rows.
  if (!table.catalog) {
    json.begin_object().field("error", table.error).end_object();
    return json.take();
  }
  const quellmark_content::RaduEmoteCatalog& decoded = *table.catalog;
  // Past the end of a list: its last page.
  const auto page_from = [](std::size_t at, std::size_t count) {
    // With 250 rows, an offset of 250 or more becomes 249 / 100 * 100 = 200, and an empty list
    // gives 0. An offset inside the list is kept as it is, not rounded to a page: 130 shows rows
    // 130 to 229.
    return at < count || count == 0 ? std::min(at, count) : (count - 1) / kTableRows * kTableRows;
  };
  token_at = page_from(token_at, decoded.token_count());
  pose_at = page_from(pose_at, decoded.pose_count());
  json.begin_object()
      .field("tokens", static_cast<std::uint64_t>(decoded.token_count()))
      .field("poses", static_cast<std::uint64_t>(decoded.pose_count()))
      .field("token_offset", static_cast<std::uint64_t>(token_at))
      .field("pose_offset", static_cast<std::uint64_t>(pose_at));
  json.key("token_rows").begin_array();
  for (std::size_t i = token_at; i < std::min(decoded.token_count(), token_at + kTableRows); ++i) {
    const auto t = decoded.token(i);
    json.begin_array().string(t.token).string(t.pose).end_array();
  }
  json.end_array().key("pose_rows").begin_array();
  for (std::size_t i = pose_at; i < std::min(decoded.pose_count(), pose_at + kTableRows); ++i) {
    const auto p = decoded.pose(i);
    json.begin_array().string(p.pose).string(p.my_emote).string(p.other_emote).end_array();
  }
  json.end_array().end_object();
  return json.take();
}

// "namespaces": each of the archive's labels with its entry count.
void namespaces_json(tool_common::JsonWriter& json, const XraReader& reader) {
  json.key("namespaces").begin_array();
  for (const NamespaceSpan& span : reader.namespace_spans()) {
    json.begin_object()
        .field("label", span.namespace_.as_str())
        .field("entries", span.entry_count)
        .end_object();
  }
  json.end_array();
}

} // namespace

std::expected<std::unique_ptr<ServeContent>, Error>
ServeContent::open(const std::filesystem::path& stack, std::optional<std::filesystem::path> other) {
  // Only a stack that does not mount makes open() fail. Trouble with the other side or with the
  // catalog is stored in the object, and the rest is served without it.
  auto repository = mount_content(stack);
  if (!repository) return std::unexpected(std::move(repository.error()));
  std::unique_ptr<ServeContent> content(new ServeContent());
  content->stack_path_ = stack;
  content->other_path_ = std::move(other);
  content->repository_ = std::move(*repository);
  if (content->other_path_) {
    // Every answer reads the archives opened here, so a file replaced on
    // disk later never mixes into one.
    auto other_side = mount_content(*content->other_path_);
    if (other_side) {
      content->other_ = std::move(*other_side);
    } else {
      content->other_error_ = std::move(other_side.error());
    }
  }
  // The NEW side's archives are numbered after the stack's, so that either
  // side is browsed, and compared, by one number.
  std::error_code ec;
  // With an error code passed in, is_directory gives false for a path that cannot be looked up,
  // where the other overload would throw.
  content->stack_is_dir_ = std::filesystem::is_directory(stack, ec);
  content->other_is_dir_ =
      content->other_path_ && std::filesystem::is_directory(*content->other_path_, ec);
  // One stamp per skipped file, in the order of skipped(), so the two lists can be matched by
  // position.
  const auto skipped_stamps = [](const quellmark_content::ContentRepository& side) {
    std::vector<std::optional<FileStamp>> stamps;
    for (const auto& skipped : side.skipped())
      stamps.push_back(FileStamp::at(skipped.path));
    return stamps;
  };
  content->skipped_stamps_ = skipped_stamps(content->repository_);
  if (content->other_) content->other_skipped_stamps_ = skipped_stamps(*content->other_);
  // Slots keep pointers to repository_ and to the value in other_, so both must be in their final
  // place before this loop and must not be replaced after it. With 2 archives in the stack and 3
  // on the other side, the numbers are 0 to 1 and 2 to 4, and `first` is 0 or 2.
  for (const auto* side : {&content->repository_, content->other_ ? &*content->other_ : nullptr}) {
    if (side == nullptr) continue;
    const std::size_t first = content->slots_.size();
    for (std::size_t i = 0; i < side->sources().size(); ++i) {
      // The three lists must grow together, one item per archive, because one number indexes them
      // all.
      content->slots_.push_back({side, first, i});
      content->shown_.push_back(side->sources()[i].shown());
      // The file as it was opened, which is what answers read: looking
      // the name up again could already meet another file.
      content->stamps_.push_back(side->sources()[i].reader()->opened_status());
    }
  }
  // The catalog is read from the stack's side alone. When it cannot be read, the body of the 500
  // is made once here and kept, and catalog_ and search_ stay unset.
  auto catalog = content->repository_.read_radu_emote_catalog();
  if (catalog) {
    content->catalog_ = std::move(*catalog);
    content->search_ = std::make_unique<CatalogSearch>(*content->catalog_);
  } else {
    content->catalog_error_ = failure(500, catalog.error()).body;
  }
  return content;
}

// The escapes are checked before a handler decodes the query, and refuse_rewritten() may turn a
// request away before its path is looked at. The catch covers only what runs during this call: a
// body returned in the answer does its later work outside it.
HttpAnswer ServeContent::handle(std::string_view path, std::string_view query,
                                const StackNews& news) const {
  if (!query_well_formed(query)) return failure(400, "the query holds a malformed % escape");
  try {
    if (auto refused = refuse_rewritten(path, query)) return std::move(*refused);
    if (path == "/api/stack") return stack(news);
    if (path == "/api/archive") return archive(query);
    if (path == "/api/entry") return entry(query);
    if (path == "/api/raw") return raw(query);
    if (path == "/api/compare") return compare(query);
    if (path == "/api/conflicts") return conflicts(query);
    if (path == "/api/catalog") return catalog(query);
    if (path == "/api/token") return token(query);
    if (path == "/api/diff") return diff(query);
    if (path == "/api/which") return which(query);
    if (path == "/api/find") return find(query);
    if (path == "/api/grep") return grep(query);
    return failure(404, "no such API path");
  } catch (const std::bad_alloc&) {
    return failure(500, "out of memory");
  }
}

std::optional<ServeContent::Slot> ServeContent::slot(std::uint64_t index) const {
  // Callers pass UINT64_MAX for a missing number, which is past the last slot and so ends as "no
  // such archive".
  if (index >= slots_.size()) return std::nullopt;
  return slots_[index];
}

void ServeContent::archive_json(tool_common::JsonWriter& json, std::size_t index) const {
  // `index` counts over both sides, while `local` counts within the archive's own side; sources()
  // takes only the latter.
  const Slot& at = slots_[index];
  const auto& source = at.stack->sources()[at.local];
  const XraReader& reader = *source.reader();
  json.begin_object()
      .field("index", static_cast<std::uint64_t>(index))
      .field("path", shown_[index])
      .field("size", reader.file_len())
      .field("entries", reader.header().entry_count)
      .field("on_disk", on_disk(index));
  namespaces_json(json, reader);
  json.end_object();
}

HttpAnswer ServeContent::stack(const StackNews& news) const {
  tool_common::JsonWriter json;
  json.begin_object();
  json.field("generation", news.generation);
  write_stack_source(json, repository_);
  json.key("archives").begin_array();
  for (std::size_t i = 0; i < repository_.sources().size(); ++i)
    archive_json(json, i);
  json.end_array();
  write_skipped_json(json, repository_);
  json.key("added").begin_array();
  for (const std::string& path : news.added)
    json.string(path);
  json.end_array();
  json.key("diff");
  // "diff" is null when no other path was given. When one was given but did not mount, the object
  // still names both paths and its archive list is empty, since no slots follow the stack's own.
  if (other_path_) {
    json.begin_object()
        .field("old", quellmark_dat::display_path(stack_path_))
        .field("new", quellmark_dat::display_path(*other_path_));
    json.key("archives").begin_array();
    for (std::size_t i = repository_.sources().size(); i < slots_.size(); ++i)
      archive_json(json, i);
    json.end_array().end_object();
  } else {
    json.null();
  }
  json.end_object();
  return ok(json);
}

// Turns the namespace and prefix filters into runs of index records, then lists one page of them.
// Ascending key order is the order of the index itself, so it can skip straight to the page; any
// other order has to read every selected record first.
HttpAnswer ServeContent::archive(std::string_view query) const {
  const auto index = number_param(query, "archive", UINT64_MAX);
  const auto at = index ? slot(*index) : std::nullopt;
  if (!at) return failure(404, "no such archive");
  const XraReader& reader = *at->stack->sources()[at->local].reader();
  const auto only = query_param(query, "ns");
  const std::string prefix = query_param(query, "prefix").value_or("");
  const auto range = prefix_range(prefix);
  if (!range) return failure(400, "the file id prefix is up to 8 hexadecimal digits");
  const auto offset = number_param(query, "offset", 0);
  const auto limit = number_param(query, "limit", 100);
  if (!offset || !limit) return failure(400, "offset and limit are whole numbers");
  // The capped number is also what the answer reports as "limit", so a client that asked for 5000
  // sees 1000 and can step by it.
  const std::uint64_t rows = std::min(*limit, kMaxPage);

  const auto order = parse_entry_order(query_param(query, "sort").value_or(""));
  if (!order) {
    return failure(400, "sort is key, type, size, stored or ratio, with - first for descending");
  }

  // The runs of index records the namespace and prefix select, in key order.
  struct Run {
    // Only a view, so the text of the namespace span must outlive the runs.
    std::string_view label;
    std::uint32_t first; // index position
    std::uint32_t count;
  };
  std::vector<Run> runs;
  std::uint64_t total = 0;
  for (const NamespaceSpan& span : reader.namespace_spans()) {
    // An empty ns means the same as none: all namespaces are listed.
    if (only && !only->empty() && span.namespace_.as_str() != *only) continue;
    std::uint32_t first = 0, last = span.entry_count;
    if (!prefix.empty()) {
      // The second search runs only if the first succeeded; otherwise b repeats a's error, and the
      // check below catches both.
      auto a = lower_bound(reader, span, range->low);
      auto b = a ? lower_bound(reader, span, range->high) : a;
      if (!a || !b) return failure(500, (a ? b : a).error());
      // Both positions count from the start of the span, and the record at `last` is no longer
      // part of the run. Positions 40 and 55 in a span that starts at index 1000 give a run of 15
      // records from 1040.
      first = *a;
      last = *b;
    }
    runs.push_back({span.namespace_.as_str(), span.start_index + first, last - first});
    total += last - first;
  }
  const auto unreadable = [&](const quellmark_dat::DatError& error) {
    return failure(500, Error::from_dat(error).context(
                            fmt::format("failed to read the index of {}", shown_[*index])));
  };

  tool_common::JsonWriter json;
  json.begin_object()
      .field("archive", *index)
      .field("path", shown_[*index])
      .field("on_disk", on_disk(*index));
  namespaces_json(json, reader);
  json.key("entries").begin_array();
  const auto write = [&json](std::string_view label, const XraEntry& e) {
    json.begin_object();
    write_entry_fields(json, label, e, kListedEntry);
    json.end_object();
  };
  if (order->column == EntryColumn::Key && !order->descending) {
    // The offset is used up run by run. With runs of 100 and 50 records and an offset of 120, the
    // first run is passed over whole, which leaves 20, and reading starts at index position first
    // + 20 of the second.
    std::uint64_t skip = *offset;
    std::uint64_t left = rows;
    for (const Run& run : runs) {
      if (skip >= run.count) {
        skip -= run.count;
        continue;
      }
      const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, run.count - skip));
      // Here skip is below run.count, so take is zero only when the page is full or a limit of 0
      // was asked for.
      if (take == 0) break;
      auto read =
          reader.for_each_entry(run.first + static_cast<std::uint32_t>(skip), take,
                                [&](std::uint32_t, const XraEntry& e) { write(run.label, e); });
      if (!read) return unreadable(read.error());
      // The offset lies behind us now; the runs that follow are read from their first record.
      skip = 0;
      left -= take;
    }
  } else {
    // Every selected record is ranked, in blocks, then only the page is read again.
    std::vector<RankedEntry> ranked;
    ranked.reserve(static_cast<std::size_t>(total));
    // Records are read in blocks of up to 4096, and only a sort value and a position are kept for
    // each, not the record.
    std::vector<XraEntry> block(4096);
    // Counts the selected records across all runs, from 0 to total - 1. It is not an index
    // position, and the loop over the page below turns it back into one.
    std::uint32_t position = 0;
    for (const Run& run : runs) {
      for (std::uint32_t done = 0; done < run.count;) {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::size_t>(block.size(), run.count - done));
        auto read = reader.read_entries(run.first + done, std::span(block).first(n));
        if (!read) return unreadable(read.error());
        for (std::uint32_t i = 0; i < n; ++i, ++position)
          ranked.push_back({order_value(order->column, block[i], position), position});
        done += n;
      }
    }
    for (std::uint32_t local : page_in_order(std::move(ranked), order->descending, *offset, rows)) {
      // Finds the run that a ranked position falls in: with runs of 100 and 50 records, 120
      // becomes record 20 of the second. Empty runs are stepped over, and the walk ends inside
      // `runs` because each position is below total.
      const Run* run = runs.data();
      while (local >= run->count) {
        local -= run->count;
        ++run;
      }
      auto read = reader.read_entries(run->first + local, std::span(block).first(1));
      if (!read) return unreadable(read.error());
      write(run->label, block[0]);
    }
  }
  json.end_array();
  json.field("total", total).field("offset", *offset).field("limit", rows).end_object();
  return ok(json);
}

// The key a query names by ns and id; the refusal otherwise.
static std::expected<std::pair<std::string, std::uint32_t>, HttpAnswer>
key_param(std::string_view query) {
  const auto label = query_param(query, "ns");
  const auto id_param = query_param(query, "id");
  if (!label || !id_param) return std::unexpected(failure(400, "an entry needs ns and id"));
  if (label->empty() || label->find('\0') != std::string::npos) {
    return std::unexpected(failure(400, "the namespace is empty or holds a NUL byte"));
  }
  const auto id = parse_u32(*id_param);
  if (!id) return std::unexpected(failure(400, id.error()));
  return std::pair{*label, *id};
}

// The entry a query names by archive number, namespace and file id, found
// in that archive; the refusal to send otherwise.
struct AddressedEntry {
  std::size_t archive;
  std::string label;
  std::uint32_t id;
  // Shared, because an answer that is finished over later turns needs the archive's reader after
  // the handler has returned.
  std::shared_ptr<const XraReader> reader;
  XraEntry entry;
};

static std::expected<AddressedEntry, HttpAnswer>
find_addressed(const std::shared_ptr<const XraReader>& reader, std::size_t archive,
               std::string_view query) {
  auto key = key_param(query);
  if (!key) return std::unexpected(std::move(key.error()));
  auto& [label, id] = *key;
  auto found = reader->find_entry_in_namespace(label, id);
  if (!found) {
    // A missing key and a malformed namespace come from the request, so they get 404 and 400. Any
    // other kind is answered as a 500 with the error's own report.
    switch (found.error().kind()) {
    case quellmark_dat::DatErrorKind::NotFound:
      return std::unexpected(failure(404, "the archive holds no such entry"));
    case quellmark_dat::DatErrorKind::InvalidNamespace:
      return std::unexpected(failure(400, Error::from_dat(found.error())));
    default:
      return std::unexpected(failure(500, Error::from_dat(found.error())));
    }
  }
  return AddressedEntry{archive, std::move(label), id, reader, *found};
}

// `archive` is the name of the query parameter that holds the number, not the number itself.
// compare() passes "a" and "b", so its two sides differ in archive but share ns and id.
std::expected<AddressedEntry, HttpAnswer> ServeContent::addressed(std::string_view query,
                                                                  std::string_view archive) const {
  const auto number = number_param(query, archive, UINT64_MAX);
  const auto at = number ? slot(*number) : std::nullopt;
  if (!at) return std::unexpected(failure(404, "no such archive"));
  return find_addressed(at->stack->sources()[at->local].reader(), *number, query);
}

void ServeContent::serving_json(tool_common::JsonWriter& json, const Slot& stack,
                                std::string_view label, std::uint32_t id) const {
  auto serving = stack.stack->serving({label, id}, quellmark_dat::HolderScope::All);
  // Sources are counted within one side; adding `first` gives the number the API uses. On a side
  // that starts at 2, source 1 is archive 3.
  const auto number = [&](std::size_t source) { return stack.first + source; };
  // Each copy looked up again for its stored size and flags; one that
  // cannot be read is listed with its error.
  struct Copy {
    std::size_t source;
    std::expected<XraEntry, quellmark_dat::DatError> entry;
  };
  std::vector<Copy> copies;
  std::optional<std::string_view> served_by;
  if (serving) {
    for (const auto& held : serving->holders) {
      copies.push_back(
          {held.source,
           stack.stack->sources()[held.source].reader()->find_entry_in_namespace(label, id)});
    }
    // Stays unset when the lookup worked but no copy is served. Otherwise it is a view into
    // shown_, so that list must not change while the record is in use.
    if (serving->served) served_by = shown_[number(*serving->served)];
  }
  const ServingRecord record{
      label, id, served_by, serving ? serving->reason : quellmark_dat::ServingReason{}, {}};
  write_serving_head(json, record, served_by.has_value());
  const auto unread = [&](std::size_t source, const std::string& error) {
    json.begin_object()
        .field("archive", shown_[number(source)])
        .field("index", number(source))
        .field("error", error)
        .end_object();
  };
  json.key("holders").begin_array();
  // copies is filled only when `serving` holds a value, which is why serving->served can be read
  // in this loop without another check.
  for (const Copy& copy : copies) {
    if (copy.entry) {
      write_holder_json(json, {shown_[number(copy.source)],
                               {},
                               &*copy.entry,
                               serving->served == copy.source,
                               number(copy.source)});
    } else {
      unread(copy.source, copy.entry.error().to_string());
    }
  }
  // Archives that could not be searched for the key come after the known holders, in the same form
  // as a holder whose entry failed to read.
  if (serving) {
    for (const auto& failed : serving->unread)
      unread(failed.source, failed.error.to_string());
  }
  json.end_array();
  // When the whole lookup failed, "holders" is still written, as an empty array, and the reason
  // follows here.
  if (!serving) json.field("serving_error", serving.error().message());
}

// Checks the parameters first, then writes the fields of the entry and its holders. The unfinished
// document goes to an EntryPreview, which adds the parts that need the contents.
HttpAnswer ServeContent::entry(std::string_view query) const {
  auto addressed = this->addressed(query);
  if (!addressed) return std::move(addressed.error());
  const auto hex_at = number_param(query, "hex", 0);
  if (!hex_at) return failure(400, "hex is a byte offset");
  const auto token_at = number_param(query, "token_offset", 0);
  const auto pose_at = number_param(query, "pose_offset", 0);
  if (!token_at || !pose_at) return failure(400, "token_offset and pose_offset are whole numbers");
  const std::string encoding_name = query_param(query, "encoding").value_or("");
  const auto encoding = parse_text_encoding(encoding_name);
  // An absent or empty name is accepted, but a name that is not recognised is refused, so a
  // misspelt encoding does not go unnoticed.
  if (!encoding_name.empty() && !encoding) {
    return failure(400, "encoding is utf-8, utf-16le, utf-16be or windows-1252");
  }

  // On the heap because the preview takes it over and may still be writing after this method has
  // returned. `json` is the same writer, so nothing may be added through it once the pointer has
  // been moved.
  auto document = std::make_unique<tool_common::JsonWriter>();
  tool_common::JsonWriter& json = *document;
  json.begin_object()
      .field("archive", addressed->archive)
      .field("path", shown_[addressed->archive])
      .field("on_disk", on_disk(addressed->archive));
  write_entry_fields(json, addressed->label, addressed->entry, kListedEntry);

  // Every holder of the key in the archive's stack, and the one it serves.
  serving_json(json, slots_[addressed->archive], addressed->label, addressed->id);

  // Only the bytes the previews show are decompressed, reading forward
  // and stopping once they are in.
  auto contents = std::make_unique<EntryContents>(addressed->reader, addressed->entry);
  const std::uint64_t size = contents->size();
  // The capture moves the entry out of `addressed`, so `contents` has to be built before this line
  // and nothing below may use `addressed`. It also keeps `this`, so the ServeContent must outlive
  // a preview that is still being sent.
  const auto table = [this, addressed = std::move(*addressed), size, token_at = *token_at,
                      pose_at = *pose_at](tool_common::JsonWriter& doc) {
    const XraReader& reader = *addressed.reader;
    doc.key("table");
    if (addressed.label == quellmark_dat::kChatPoseTableNamespace &&
        addressed.id == quellmark_dat::kChatPoseTableFileId) {
      // Decoding a large table takes longer than everything else here, and
      // a mounted archive does not change: each archive's is decoded once.
      if (!table_cache_ || table_cache_->archive != addressed.archive) {
        DecodedTable decoded{addressed.archive, nullptr, {}};
        // The size is looked at before any of the table is read. A table of exactly 16777216 bytes
        // is still decoded.
        if (size > kTableBytes) {
          decoded.error = fmt::format("the table is {} bytes; the view decodes tables of up "
                                      "to {} bytes",
                                      size, kTableBytes);
        } else if (auto data = reader.read_entry_data(addressed.entry); !data) {
          decoded.error = Error::from_dat(data.error()).message();
        } else if (auto read = quellmark_dat::ChatPoseTable::read(std::move(*data)); !read) {
          decoded.error = read.error().to_string();
        } else {
          decoded.catalog =
              std::make_unique<const quellmark_content::RaduEmoteCatalog>(std::move(*read));
        }
        table_cache_ = std::move(decoded);
      }
      doc.raw(table_json(*table_cache_, static_cast<std::size_t>(token_at),
                         static_cast<std::size_t>(pose_at)));
    } else {
      doc.null();
    }
  };
  auto preview = std::make_unique<EntryPreview>(
      std::move(document), std::move(contents),
      EntryPreview::Layout{*hex_at, kHexPage, kTextPreview, kPreviewSlice, encoding}, table);
  // If the first slice was not enough, the preview itself becomes the body and goes on in later
  // turns. If it was, the finished text is sent as an ordinary answer.
  if (!preview->prepare()) return {200, "application/json", {}, {}, std::move(preview)};
  return {200, "application/json", preview->take(), {}, {}};
}

HttpAnswer ServeContent::raw(std::string_view query) const {
  auto addressed = this->addressed(query);
  if (!addressed) return std::move(addressed.error());
  // Sent as the client reads it; only the first piece is read ahead, to
  // tell the type and the file name's extension.
  auto contents = std::make_unique<EntryContents>(addressed->reader, addressed->entry);
  // Checked before an answer is built, while the request can still be given a 500.
  if (auto in_range = contents->check(); !in_range) return failure(500, in_range.error());
  // A second reader of the same entry: peeking through `contents` would use up the first piece,
  // and the download would start after it.
  EntryContents ahead(addressed->reader, addressed->entry);
  auto head = ahead.next();
  // An error in the first piece is still reported as a 500; one met further on comes when the 200
  // has already been chosen.
  if (!head) return failure(500, head.error());
  // The type and the extension are judged from the leading bytes alone, not from what the index
  // says about the entry.
  const ContentKind content =
      sniff_content({reinterpret_cast<const char*>(head->data()), head->size()});
  // "attachment" makes a browser save the contents under the given name instead of showing them as
  // a page.
  HttpAnswer answer{
      200,
      std::string(content.type),
      {},
      {{"Content-Disposition",
        fmt::format("attachment; filename=\"{}\"",
                    download_name(addressed->label, addressed->id, content.extension))}},
      std::make_unique<EntryBody>(std::move(contents))};
  return answer;
}

HttpAnswer ServeContent::compare(std::string_view query) const {
  auto a = addressed(query, "a");
  if (!a) return std::move(a.error());
  auto b = addressed(query, "b");
  if (!b) return std::move(b.error());
  // The byte offset from which the two copies are compared; 0, the start, when the query gives
  // none.
  const auto at = number_param(query, "at", 0);
  if (!at) return failure(400, "at is a byte offset");
  // Each copy's contents keep their reader: the walk may outlive this turn.
  auto answer = std::make_unique<CompareAnswer>(
      CompareSide{a->archive, shown_[a->archive], std::string(on_disk(a->archive)), a->label,
                  a->entry},
      CompareSide{b->archive, shown_[b->archive], std::string(on_disk(b->archive)), b->label,
                  b->entry},
      std::make_unique<CopyCompare>(std::make_unique<EntryContents>(a->reader, a->entry),
                                    std::make_unique<EntryContents>(b->reader, b->entry), *at,
                                    kHexPage),
      kHexPage, kPreviewSlice);
  // As in entry(), an unfinished comparison becomes the body. A finished one supplies the whole
  // answer here, not only its text.
  if (!answer->prepare()) return {200, "application/json", {}, {}, std::move(answer)};
  return answer->take();
}

// Tells which copy of a key is served. The archive number only picks the side: with 2 archives in
// the stack, 0 and 1 ask the same question, and 2 asks it of the other side.
HttpAnswer ServeContent::which(std::string_view query) const {
  auto key = key_param(query);
  if (!key) return std::move(key.error());
  // The stack asked for; the NEW side of the command line's pair when the
  // number of one of its archives is given.
  const auto number = number_param(query, "archive", 0);
  const auto at = number ? slot(*number) : std::nullopt;
  if (!at) return failure(404, "no such archive");
  // A bad namespace is refused here with a 400, because serving_json() would put a failed lookup
  // into a 200 document as "serving_error".
  if (auto valid = quellmark_dat::ResourceNamespace::from_text(key->first); !valid) {
    return failure(400, Error::from_dat(valid.error()));
  }
  tool_common::JsonWriter json;
  json.begin_object();
  serving_json(json, *at, key->first, key->second);
  json.end_object();
  return ok(json);
}

} // namespace xra
