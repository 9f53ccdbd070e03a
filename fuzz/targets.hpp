#pragma once

// Bodies of the resource-library fuzz targets. Shared by the libFuzzer entry
// points and the regression replay test, so every saved input is replayed
// under the sanitizers without libFuzzer. A broken invariant aborts with a
// message: under libFuzzer that is a finding, under the test a crash.

#include "fuzz_check.hpp"
#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/entry_reader.hpp"
#include "quellmark_dat/file_ext.hpp"
#include "quellmark_dat/file_type/chat_pose_table.hpp"
#include "quellmark_dat/file_type/chat_pose_table_raw.hpp"
#include "quellmark_dat/file_type/chat_pose_table_writer.hpp"
#include "quellmark_dat/record_reader.hpp"
#include "quellmark_dat/resource_namespace.hpp"
#include "quellmark_dat/utils.hpp"
#include "support/memory_source.hpp"
#include "xra_records.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace posecat_fuzz {

// Work caps that keep one run fast whatever the input claims.
inline constexpr std::size_t kMaxSpansVisited = 64;
inline constexpr std::uint32_t kMaxRecordsPerSpan = 32;
// A compressed entry may declare up to 4 GiB; the output buffer of that size
// is allocated before decompressing, which the fuzzer's malloc limit reports
// as a crash. Real tables are far smaller. The regression replay, which has
// no such limit, lifts the cap so that every saved input runs its whole path.
inline constexpr std::uint32_t kMaxDecompressedSize = 16u << 20;

// Reads one lookup's worth of an opened archive, checking the answers against
// the raw bytes.
inline void exercise_span(const quellmark_dat::XraReader& reader,
                          const quellmark_dat::NamespaceSpan& span,
                          std::span<const std::uint8_t> bytes, std::uint32_t max_decompressed) {
  using quellmark_dat::DatErrorKind;
  const std::string label(span.namespace_.as_str());
  check(reader.has_namespace(label), "has_namespace false for a span's own label");

  const std::uint32_t scanned = std::min(span.entry_count, kMaxRecordsPerSpan);
  const bool whole_span = scanned == span.entry_count;
  std::vector<std::uint32_t> ids;
  ids.reserve(scanned);
  for (std::uint32_t i = 0; i < scanned; ++i) {
    // Open checked that the index lies within the file.
    const std::uint64_t at = reader.header().index_offset +
                             quellmark_dat::records::index_record_at(span.start_index + i);
    check(at + quellmark_dat::XraEntry::kSize <= bytes.size(), "index record outside the file");
    auto record = quellmark_dat::records::decode<quellmark_dat::XraEntry>(
        bytes.subspan(static_cast<std::size_t>(at), quellmark_dat::XraEntry::kSize));
    check(record.has_value(), "a whole index record does not decode");
    ids.push_back(record->file_id);
  }
  const bool sorted = std::is_sorted(ids.begin(), ids.end());

  for (const std::uint32_t id : ids) {
    for (const std::uint32_t probe : {id, id - 1, id + 1}) {
      auto entry = reader.find_entry_in_namespace(label, probe);
      if (!entry) {
        check(entry.error().kind() == DatErrorKind::NotFound, "lookup failed other than NotFound");
        check(entry.error().file_id() == probe, "NotFound names another id");
        check(probe != id || !(whole_span && sorted), "id of a sorted span not found");
        check(!reader.get_metadata_by_key({label, probe}), "metadata without an entry");
        check(!reader.exists_by_key({label, probe}), "exists without an entry");
        continue;
      }
      check(entry->file_id == probe, "lookup returned another id");
      check(std::find(ids.begin(), ids.end(), probe) != ids.end() || !whole_span,
            "lookup returned a record outside the span");

      auto metadata = reader.get_metadata_by_key({label, probe});
      check(metadata.has_value(), "entry without metadata");
      check(metadata->file_id == entry->file_id && metadata->size == entry->size &&
                metadata->fallback == entry->fallback(),
            "metadata differs from the record");

      if (entry->compressed() && entry->size > max_decompressed) continue;
      auto data = reader.read_entry_data(*entry);
      const bool in_file =
          entry->offset <= bytes.size() && entry->comp_size <= bytes.size() - entry->offset;
      if (!in_file) {
        check(!data && data.error().kind() == DatErrorKind::Corruption,
              "out-of-range entry not reported as corruption");
        continue;
      }
      if (!entry->compressed()) {
        check(data.has_value(), "in-range plain entry failed");
        check(data->size() == entry->comp_size &&
                  std::equal(data->span().begin(), data->span().end(),
                             bytes.begin() + static_cast<std::ptrdiff_t>(entry->offset)),
              "plain entry differs from its stored bytes");
      } else if (data) {
        check(data->size() == entry->size, "decompressed size differs from the record");
      } else {
        const auto kind = data.error().kind();
        check(kind == DatErrorKind::DecompressionFailed || kind == DatErrorKind::Corruption,
              "compressed entry failed in an unexpected way");
      }
      if (!data) check(!data.error().to_string().empty(), "error without text");

      // Read as a stream in small pieces, the entry gives what the whole
      // read gives, unless a frame needs a window over the limit.
      std::vector<std::uint8_t> streamed;
      std::optional<quellmark_dat::DatError> stream_error;
      auto pieces = quellmark_dat::EntryReader::open(reader, *entry, {.piece_size = 1000});
      check(pieces.has_value(), "in-range entry refused by the stream");
      while (pieces) {
        auto piece = pieces->next();
        if (!piece) {
          stream_error = piece.error();
          break;
        }
        if (piece->empty()) break;
        check(piece->size() <= 1000, "piece over the piece size");
        streamed.insert(streamed.end(), piece->begin(), piece->end());
      }
      if (!stream_error || stream_error->kind() != DatErrorKind::Other) {
        check(!stream_error == data.has_value(), "stream disagrees with read_entry_data");
        if (data) {
          check(std::equal(streamed.begin(), streamed.end(), data->span().begin(),
                           data->span().end()),
                "streamed contents differ from read_entry_data's");
        } else {
          check(stream_error->to_string() == data.error().to_string(),
                "stream fails otherwise than read_entry_data");
        }
      }

      auto file = reader.get_file_by_key({label, probe});
      check(file.has_value() == data.has_value(), "get_file_by_key disagrees with read_entry_data");
    }
  }
}

// (1) Opening an archive image and looking up what its index holds.
inline void fuzz_archive(std::span<const std::uint8_t> input,
                         std::uint32_t max_decompressed = kMaxDecompressedSize) {
  std::vector<std::uint8_t> bytes(input.begin(), input.end());
  auto reader =
      quellmark_dat::XraReader::from_source(std::make_unique<posecat_test::MemorySource>(bytes));
  if (!reader) {
    check(!reader.error().to_string().empty(), "error without text");
    return;
  }

  const auto& header = reader->header();
  const auto& spans = reader->namespace_spans();
  check(reader->file_len() == bytes.size(), "file length differs from the source");
  check(header.index_offset + quellmark_dat::records::index_record_at(header.entry_count) <=
            bytes.size(),
        "opened with an index beyond the file");
  std::uint64_t covered = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    check(spans[i].start_index == covered, "spans not contiguous");
    covered += spans[i].entry_count;
    check(i == 0 || spans[i - 1].namespace_ < spans[i].namespace_, "spans not ascending");
  }
  check(covered == header.entry_count, "spans do not cover the index");

  for (std::size_t i = 0; i < spans.size() && i < kMaxSpansVisited; ++i) {
    exercise_span(*reader, spans[i], bytes, max_decompressed);
  }

  // Labels that are never valid, and one that may be absent.
  for (const std::string& label : {std::string(), std::string(33, 'a'), std::string("a\0b", 3)}) {
    check(!reader->has_namespace(label), "invalid label present");
    auto file = reader->get_file_by_key({label, 0});
    check(!file && file.error().kind() == quellmark_dat::DatErrorKind::InvalidNamespace,
          "invalid label not rejected");
  }
  const std::string absent = "zuz/portal/absent";
  if (!reader->has_namespace(absent)) {
    auto file = reader->get_file_by_key({absent, quellmark_dat::kChatPoseTableFileId});
    check(!file && file.error().kind() == quellmark_dat::DatErrorKind::NotFound,
          "absent namespace not reported as NotFound");
  }
}

// Decoded text encodes back as UTF-8 behind a byte-order mark.
inline std::string with_mark(const std::string& text) {
  return "\xEF\xBB\xBF" + text;
}

// (2) Chat pose table decoding; a decoded table must survive an encode and
// decode round trip unchanged.
// True when both tables hold the same id and pairs, in the same order.
inline bool same_tables(const quellmark_dat::ChatPoseTable& a,
                        const quellmark_dat::ChatPoseTable& b) {
  if (a.id() != b.id() || a.chat_pose_hash_size() != b.chat_pose_hash_size() ||
      a.chat_emote_hash_size() != b.chat_emote_hash_size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.chat_pose_hash_size(); ++i) {
    if (a.pose_at(i).token != b.pose_at(i).token || a.pose_at(i).pose != b.pose_at(i).pose) {
      return false;
    }
  }
  for (std::size_t i = 0; i < a.chat_emote_hash_size(); ++i) {
    if (a.emote_at(i).pose != b.emote_at(i).pose || a.emote_at(i).texts != b.emote_at(i).texts) {
      return false;
    }
  }
  return true;
}

// True when the keys of both maps ascend strictly, each one is found where
// it is, and every token is linked to the pose its pose name finds.
inline bool ordered_and_found(const quellmark_dat::ChatPoseTable& table) {
  for (std::size_t i = 0; i < table.chat_pose_hash_size(); ++i) {
    const auto pair = table.pose_at(i);
    if (i > 0 && !(table.pose_at(i - 1).token < pair.token)) return false;
    if (table.find_pose(pair.token) != i) return false;
    if (table.emote_of_pose(i) != table.find_emote(pair.pose)) return false;
  }
  for (std::size_t i = 0; i < table.chat_emote_hash_size(); ++i) {
    if (i > 0 && !(table.emote_at(i - 1).pose < table.emote_at(i).pose)) return false;
    if (table.find_emote(table.emote_at(i).pose) != i) return false;
  }
  return true;
}

// Counts the rows of a raw read.
struct RawRowCounter final : quellmark_dat::RawChatPoseVisitor {
  void chat_pose_hash_size(std::uint16_t) override {}
  void pose(std::string_view, std::string_view) override {}
  void chat_emote_hash_size(std::uint16_t) override {}
  void emote(std::string_view, std::string_view, std::string_view) override {}
};

// (2) Chat pose table decoding; a decoded table must survive an encode and
// decode round trip unchanged.
inline void fuzz_chat_pose_table(std::span<const std::uint8_t> input) {
  quellmark_dat::RecordReader reader(input);
  RawRowCounter rows;
  auto raw = quellmark_dat::read_raw_chat_pose_table(reader, rows);
  auto table = quellmark_dat::ChatPoseTable::read(quellmark_dat::Bytes::copy_of(input));
  check(raw.has_value() == table.has_value(), "raw and decoded reads disagree");
  if (!table) {
    check(reader.position() == 0, "failed read moved the position");
    check(!table.error().to_string().empty(), "error without text");
    check(raw.error().to_string() == table.error().to_string(), "raw and decoded errors differ");
  } else {
    check(ordered_and_found(*table), "a map is out of order");
    quellmark_dat::ChatPoseTableSource source;
    source.id = table->id();
    bool fits = true;
    const auto fits_prefix = [&](std::string_view text) {
      if (text.size() + 3 > 0xFFFF) fits = false;
      return with_mark(std::string(text));
    };
    for (std::size_t i = 0; i < table->chat_pose_hash_size(); ++i) {
      const auto pair = table->pose_at(i);
      source.poses.emplace_back(fits_prefix(pair.token), fits_prefix(pair.pose));
    }
    for (std::size_t i = 0; i < table->chat_emote_hash_size(); ++i) {
      const auto pair = table->emote_at(i);
      source.emotes.push_back({fits_prefix(pair.pose), fits_prefix(pair.texts.my_emote),
                               fits_prefix(pair.texts.other_emote)});
    }
    if (fits) {
      auto encoded = quellmark_dat::encode_chat_pose_table(source);
      check(encoded.has_value(), "encoder rejected a decoded table");
      auto decoded = quellmark_dat::ChatPoseTable::read(quellmark_dat::Bytes::copy_of(*encoded));
      check(decoded.has_value(), "re-encoded table does not decode");
      check(same_tables(*decoded, *table), "round trip changed the table");
    }
  }

  // The string reader alone, at every prefix width.
  for (const std::size_t width : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}}) {
    quellmark_dat::RecordReader strings(input);
    for (int i = 0; i < 8; ++i) {
      auto text = quellmark_dat::read_pstring(strings, width);
      if (!text) break;
      check(strings.position() <= input.size(), "string read past the end");
    }
  }
}

// (3) Namespace validation from a stored field and from text.
inline void fuzz_resource_namespace(std::span<const std::uint8_t> input) {
  using quellmark_dat::ResourceNamespace;
  std::array<std::uint8_t, 32> field{};
  std::copy_n(input.begin(), std::min<std::size_t>(input.size(), 32), field.begin());
  auto ns = ResourceNamespace::from_bytes(std::span<const std::uint8_t, 32>(field));
  if (ns) {
    const std::string_view label = ns->as_str();
    check(!label.empty() && label.size() <= 32, "label length out of range");
    check(ns->bytes() == field, "from_bytes changed the field");
    auto again = ResourceNamespace::new_(label);
    check(again.has_value() && *again == *ns, "as_str does not rebuild the namespace");
  } else {
    check(ns.error().kind() == quellmark_dat::DatErrorKind::InvalidNamespace, "wrong error kind");
    check(!ns.error().to_string().empty(), "error without text");
  }

  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  auto made = ResourceNamespace::new_(text);
  const bool valid = !text.empty() && text.size() <= 32 && text.find('\0') == text.npos;
  check(made.has_value() == valid, "new_ accepted or rejected the wrong label");
  if (made) {
    check(made->as_str() == text, "as_str differs from the label");
    if (ns) {
      const int by_bytes = std::memcmp(made->bytes().data(), ns->bytes().data(), 32);
      check((*made < *ns) == (by_bytes < 0) && (*made == *ns) == (by_bytes == 0),
            "order differs from byte order");
    }
  } else {
    check(made.error().kind() == quellmark_dat::DatErrorKind::InvalidNamespace, "wrong error kind");
  }
}

} // namespace posecat_fuzz
