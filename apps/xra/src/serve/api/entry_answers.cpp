#include "answers/entry_record.hpp"
#include "serve/api/answers.hpp"
#include "serve/long/compare_answer.hpp"
#include "serve/long/content_sniff.hpp"
#include "serve/long/entry_preview.hpp"
#include "serve/long/entry_stream.hpp"
#include "serve/transport/json_answer.hpp"

#include "quellmark_dat/file_type/chat_pose_table.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>

// One entry: its view with previews, its contents as a download, and two
// copies compared.
namespace xra {

using quellmark_content::Error;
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

// The entry an archive number and a key name, found in that archive.
struct AddressedEntry {
  std::size_t index;
  std::shared_ptr<const XraReader> reader;
  XraEntry entry;
};

// The entry at `index` of the mount; the refusal to send otherwise.
std::expected<AddressedEntry, HttpAnswer> addressed(const Mount& mount, std::size_t index,
                                                    const KeyQuery& key) {
  const auto& reader = mount.reader(index);
  auto found = reader->find_entry_in_namespace(key.label, key.id);
  if (!found) {
    switch (found.error().kind()) {
    case quellmark_dat::DatErrorKind::NotFound:
      return std::unexpected(failure(404, "the archive holds no such entry"));
    case quellmark_dat::DatErrorKind::InvalidNamespace:
      return std::unexpected(failure(400, Error::from_dat(found.error())));
    default:
      return std::unexpected(failure(500, Error::from_dat(found.error())));
    }
  }
  return AddressedEntry{index, reader, *found};
}

// A download name made of the key, with only harmless characters, and the
// extension its contents call for.
std::string download_name(std::string_view label, std::uint32_t id, std::string_view extension) {
  std::string name;
  for (char c : label) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.';
    name += plain ? c : '_';
  }
  // A browser opens a saved .svg as an active document, scripts and all;
  // named as text, it opens as text, as HTML already does.
  if (extension == "svg") return fmt::format("{}_0x{:08X}.svg.txt", name, id);
  return fmt::format("{}_0x{:08X}.{}", name, id, extension);
}

// Past the end of a list: its last page.
std::size_t page_from(std::size_t at, std::size_t count) {
  return at < count || count == 0 ? std::min(at, count) : (count - 1) / kTableRows * kTableRows;
}

// A page of each of the decoded chat pose table's lists, from `token_at`
// and `pose_at`, as the entry view shows it; its error when it is none.
std::string table_json(const DecodedTable& table, std::size_t token_at, std::size_t pose_at) {
  tool_common::JsonWriter json;
  if (!table.catalog) {
    json.begin_object().field("error", table.error).end_object();
    return json.take();
  }
  const quellmark_content::RaduEmoteCatalog& decoded = *table.catalog;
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

// The chat pose table of the archive `at` holds, decoded whole.
DecodedTable decode_table(const AddressedEntry& at, std::uint64_t size) {
  DecodedTable decoded{at.index, nullptr, {}};
  if (size > kTableBytes) {
    decoded.error = fmt::format("the table is {} bytes; the view decodes tables of up to {} bytes",
                                size, kTableBytes);
  } else if (auto data = at.reader->read_entry_data(at.entry); !data) {
    decoded.error = Error::from_dat(data.error()).message();
  } else if (auto read = quellmark_dat::ChatPoseTable::read(std::move(*data)); !read) {
    decoded.error = read.error().to_string();
  } else {
    decoded.catalog = std::make_unique<const quellmark_content::RaduEmoteCatalog>(std::move(*read));
  }
  return decoded;
}

bool is_chat_pose_table(const KeyQuery& key) {
  return key.label == quellmark_dat::kChatPoseTableNamespace &&
         key.id == quellmark_dat::kChatPoseTableFileId;
}

} // namespace

HttpAnswer entry_answer(const Mount& mount, std::shared_ptr<MountCache> cache,
                        const EntryQuery& query) {
  auto at = addressed(mount, query.index, query.key);
  if (!at) return std::move(at.error());
  auto document = std::make_unique<tool_common::JsonWriter>();
  tool_common::JsonWriter& json = *document;
  json.begin_object()
      .field("index", at->index)
      .field("path", mount.shown(at->index))
      .field("on_disk", mount.on_disk(at->index));
  write_entry_fields(json, query.key.label, at->entry, kListedEntry);
  // Every holder of the key in the archive's stack, and the one it serves.
  write_serving(json, mount, *mount.slot(at->index), query.key.label, query.key.id);

  // Only the bytes the previews show are decompressed, reading forward
  // and stopping once they are in.
  auto contents = std::make_unique<EntryContents>(at->reader, at->entry);
  const std::uint64_t size = contents->size();
  auto table = [cache = std::move(cache), at = std::move(*at), size,
                query](tool_common::JsonWriter& doc) {
    doc.key("table");
    if (!is_chat_pose_table(query.key)) {
      doc.null();
      return;
    }
    // Decoding a large table takes longer than everything else here, and
    // a mounted archive does not change: each archive's is decoded once.
    if (!cache->table || cache->table->archive != at.index) cache->table = decode_table(at, size);
    doc.raw(table_json(*cache->table, static_cast<std::size_t>(query.token_at),
                       static_cast<std::size_t>(query.pose_at)));
  };
  auto preview = std::make_unique<EntryPreview>(
      std::move(document), std::move(contents),
      EntryPreview::Layout{query.hex_at, kHexPage, kTextPreview, kPreviewSlice, query.encoding},
      std::move(table));
  if (!preview->prepare()) return {200, "application/json", {}, {}, std::move(preview)};
  return {200, "application/json", preview->take(), {}, {}};
}

HttpAnswer raw_answer(const Mount& mount, const RawQuery& query) {
  auto at = addressed(mount, query.index, query.key);
  if (!at) return std::move(at.error());
  // Sent as the client reads it; only the first piece is read ahead, to
  // tell the type and the file name's extension.
  auto contents = std::make_unique<EntryContents>(at->reader, at->entry);
  if (auto in_range = contents->check(); !in_range) return failure(500, in_range.error());
  EntryContents ahead(at->reader, at->entry);
  auto head = ahead.next();
  if (!head) return failure(500, head.error());
  const ContentKind content =
      sniff_content({reinterpret_cast<const char*>(head->data()), head->size()});
  return {200,
          std::string(content.type),
          {},
          {{"Content-Disposition",
            fmt::format("attachment; filename=\"{}\"",
                        download_name(query.key.label, query.key.id, content.extension))}},
          std::make_unique<EntryBody>(std::move(contents))};
}

HttpAnswer compare_answer(const Mount& mount, const CompareQuery& query) {
  auto a = addressed(mount, query.a, query.key);
  if (!a) return std::move(a.error());
  auto b = addressed(mount, query.b, query.key);
  if (!b) return std::move(b.error());
  const auto side = [&](const AddressedEntry& at) {
    return CompareSide{at.index, mount.shown(at.index), std::string(mount.on_disk(at.index)),
                       query.key.label, at.entry};
  };
  // Each copy's contents keep their reader: the walk may outlive this turn.
  auto answer = std::make_unique<CompareAnswer>(
      side(*a), side(*b),
      std::make_unique<CopyCompare>(std::make_unique<EntryContents>(a->reader, a->entry),
                                    std::make_unique<EntryContents>(b->reader, b->entry), query.at,
                                    kHexPage),
      kHexPage, kPreviewSlice);
  if (!answer->prepare()) return {200, "application/json", {}, {}, std::move(answer)};
  return answer->take();
}

} // namespace xra
