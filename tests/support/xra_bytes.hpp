#pragma once

// Raw builders for XRA archive images, well formed or not. Nothing here
// validates: every field is written as given, so tests can describe a broken
// archive field by field. For well-formed archives use
// quellmark_dat::build_xra_archive.

#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/file_ext.hpp"
#include "support/memory_source.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace posecat_test {

using ByteVec = std::vector<std::uint8_t>;
using NamespaceField = std::array<std::uint8_t, 32>;

// The label's bytes, zero-padded (or cut) to 32 bytes, unvalidated.
NamespaceField ns_field(std::string_view label);

// The 24-byte header; defaults describe an empty, valid archive.
struct RawHeader {
  std::array<std::uint8_t, 4> magic = {'X', 'R', 'A', 0};
  std::uint32_t version = 2;
  std::uint32_t entry_count = 0;
  std::uint64_t index_offset = 24;
  std::uint32_t metadata_size = 0;
};
ByteVec encode_header(const RawHeader& header);

// One 40-byte namespace record.
struct RawNamespaceRecord {
  NamespaceField namespace_{};
  std::uint32_t start_index = 0;
  std::uint32_t entry_count = 0;
};
ByteVec encode_namespace_record(const RawNamespaceRecord& record);

// A namespace metadata block: the record count, then the records. The count
// written is `records.size()` unless `count` is given.
ByteVec encode_namespace_block(std::span<const RawNamespaceRecord> records,
                               std::optional<std::uint32_t> count = std::nullopt);

// One 60-byte index record, every field as given.
ByteVec encode_entry(const quellmark_dat::XraEntry& entry);

// An index record with the fields tests usually care about; the rest zero.
quellmark_dat::XraEntry raw_entry(std::string_view label, std::uint32_t file_id,
                                  std::uint64_t offset, std::uint32_t size, std::uint32_t comp_size,
                                  std::uint8_t flags = 0);

// Bytes laid out at chosen offsets. `metadata` goes to `metadata_at`, the
// index to `index_at`, each payload to its offset; gaps are zero. The image
// is then padded or cut to `file_len` when given.
struct XraAssembly {
  struct Payload {
    std::uint64_t offset;
    ByteVec bytes;
  };

  RawHeader header;
  ByteVec metadata;
  std::uint64_t metadata_at = 24;
  std::vector<quellmark_dat::XraEntry> index;
  std::uint64_t index_at = 24;
  std::vector<Payload> payloads;
  std::optional<std::uint64_t> file_len;

  // Usual layout: header | metadata | index, with the header's entry_count,
  // index_offset and metadata_size filled in to match.
  static XraAssembly standard(ByteVec metadata, std::vector<quellmark_dat::XraEntry> index);

  // End of everything placed so far.
  std::uint64_t end() const;

  // Places `bytes` at end() and points index record `entry` at them
  // (offset and comp_size). Returns the offset.
  std::uint64_t add_payload(std::size_t entry, ByteVec bytes);

  ByteVec bytes() const;
};

// An XRA archive holding one namespace of uncompressed entries with these
// ids in this order (not sorted), each entry's contents being its id as
// four little-endian bytes.
ByteVec archive_with_ids(std::string_view label, std::span<const std::uint32_t> ids);

// zstd data: one frame with its content size in the header.
ByteVec zstd_frame(std::span<const std::uint8_t> data, int level = 3);
// One frame whose header omits the content size.
ByteVec zstd_frame_without_size(std::span<const std::uint8_t> data, int level = 3);
// One frame without its content size whose header asks for a window of
// 2^window_log bytes, whatever the data's length.
ByteVec zstd_frame_with_window(std::span<const std::uint8_t> data, unsigned window_log);
// The frames of each part, concatenated.
ByteVec zstd_frames(std::span<const ByteVec> parts, int level = 3);

ByteVec to_bytes(std::string_view text);

// An in-memory source that counts its operations and can fail on demand.
class ScriptedSource final : public quellmark_dat::FileExtPolyfill {
public:
  struct Counts {
    int len_calls = 0;
    int read_calls = 0;
    std::vector<std::pair<std::uint64_t, std::size_t>> reads; // offset, size
  };
  using ReadFault =
      std::function<std::optional<quellmark_dat::IoError>(std::uint64_t offset, std::size_t size)>;

  explicit ScriptedSource(ByteVec bytes, std::shared_ptr<Counts> counts = nullptr)
      : inner_(std::move(bytes)), counts_(counts ? std::move(counts) : std::make_shared<Counts>()) {
  }

  // Counts survive the source (the reader owns and destroys it).
  const std::shared_ptr<Counts>& counts() const noexcept { return counts_; }
  std::optional<quellmark_dat::IoError> len_fault;
  ReadFault read_fault;

  std::expected<std::uint64_t, quellmark_dat::IoError> len_compat() const override;
  std::expected<void, quellmark_dat::IoError>
  read_exact_at_compat(std::span<std::uint8_t> buffer, std::uint64_t offset) const override;

private:
  MemorySource inner_;
  std::shared_ptr<Counts> counts_;
};

} // namespace posecat_test
