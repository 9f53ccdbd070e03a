#pragma once

#include "quellmark_dat/bytes.hpp"
#include "quellmark_dat/error.hpp"
#include "quellmark_dat/file_ext.hpp"
#include "quellmark_dat/resource_namespace.hpp"
#include "quellmark_dat/resource_source.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quellmark_dat {

// The only archive format version this reader opens.
inline constexpr std::uint32_t kXraVersion = 2;
// The first four bytes of every archive.
inline constexpr std::array<std::uint8_t, 4> kXraMagic = {'X', 'R', 'A', 0};

// The archive header as stored at offset 0. Field offsets live with the
// record descriptions inside the library.
struct XraHeader {
  static constexpr std::size_t kSize = 24; // bytes on disk

  std::array<std::uint8_t, 4> magic; // kXraMagic in a valid archive
  std::uint32_t version;             // kXraVersion in a valid archive
  std::uint32_t entry_count;         // index records in the whole archive
  std::uint64_t index_offset;        // file offset of the first index record
  std::uint32_t metadata_size;       // length of the namespace block ending at the index

  // Field-wise equality.
  friend bool operator==(const XraHeader&, const XraHeader&) = default;
};

// One record of the namespace metadata block, as stored.
struct XraNamespaceIndexEntry {
  static constexpr std::size_t kSize = 40; // bytes on disk

  std::array<std::uint8_t, 32> namespace_; // the label, zero-padded
  std::uint32_t start_index;               // index position of the namespace's first record
  std::uint32_t entry_count;               // consecutive index records of the namespace
};

// One index record, as stored.
struct XraEntry {
  static constexpr std::size_t kSize = 60;          // bytes on disk
  static constexpr std::uint8_t kCompressed = 0x01; // flags bit: stored bytes are zstd data
  static constexpr std::uint8_t kFallback = 0x04;   // flags bit: reported as fallback

  std::array<std::uint8_t, 32> namespace_; // label of the owning namespace, zero-padded
  std::uint32_t file_id;                   // the entry's id within its namespace
  std::uint32_t type_id;                   // carried, not used
  std::uint64_t offset;                    // file offset of the stored bytes
  std::uint32_t size;                      // length after decompression
  std::uint32_t comp_size;                 // number of stored bytes
  std::uint8_t flags;                      // kCompressed, kFallback
  std::uint8_t storage_id;                 // carried, not used
  std::array<std::uint8_t, 2> reserved;    // carried, not used

  // Whether the stored bytes are zstd data.
  bool compressed() const noexcept { return (flags & kCompressed) != 0; }
  // Whether lookups report the entry as a fallback.
  bool fallback() const noexcept { return (flags & kFallback) != 0; }

  // Field-wise equality.
  friend bool operator==(const XraEntry&, const XraEntry&) = default;
};

// One namespace of an archive and its slice of the index.
struct NamespaceSpan {
  ResourceNamespace namespace_; // the validated label
  std::uint32_t start_index;    // index position of its first record
  std::uint32_t entry_count;    // number of its records
};

// An opened, validated XRA archive. Immutable; reads only with positional
// reads, so it needs no lock.
class XraReader final : public ResourceSource {
public:
  // Opens the file read-only and validates it; PathError when it cannot be opened.
  static std::expected<XraReader, DatError> open(const std::filesystem::path& path);
  // Validates the archive held by `source`, which the reader then owns.
  static std::expected<XraReader, DatError> from_source(std::unique_ptr<FileExtPolyfill> source);

  // The header exactly as read.
  const XraHeader& header() const noexcept { return header_; }
  // The file length measured at open.
  std::uint64_t file_len() const noexcept { return file_len_; }
  // The file read, as it was opened (FileExtPolyfill::opened_status).
  std::optional<FileStatus> opened_status() const { return source_->opened_status(); }
  // The namespaces in stored (ascending) order.
  const std::vector<NamespaceSpan>& namespace_spans() const noexcept { return namespace_spans_; }

  // The index record of `file_id` in namespace `label`, by binary search.
  std::expected<XraEntry, DatError> find_entry_in_namespace(std::string_view label,
                                                            std::uint32_t file_id) const;
  // The entry's bytes, decompressed when it is flagged compressed.
  std::expected<Bytes, DatError> read_entry_data(const XraEntry& entry) const;
  // The entry's bytes exactly as stored (comp_size bytes at its offset),
  // after the same range checks as read_entry_data.
  std::expected<Bytes, DatError> read_stored_bytes(const XraEntry& entry) const;

  // The range checks of read_stored_bytes alone: the entry's stored bytes
  // lie within the file.
  std::expected<void, DatError> check_stored_range(const XraEntry& entry) const;
  // The same checks as a yes or no, without building the error: for a walk
  // over every entry, which asks check_stored_range only when this fails.
  bool stored_range_fits(const XraEntry& entry) const noexcept {
    return entry.offset <= UINT64_MAX - entry.comp_size &&
           entry.offset + entry.comp_size <= file_len_;
  }
  // Fills `buffer` with the file's bytes from `offset`, for callers that
  // read the stored bytes of many entries at once.
  std::expected<void, DatError> read_at(std::span<std::uint8_t> buffer, std::uint64_t offset) const;
  // The contents of a compressed entry from its stored bytes: what
  // read_entry_data gives after reading them.
  static std::expected<Bytes, DatError> decompress_stored(const XraEntry& entry,
                                                          std::span<const std::uint8_t> stored);

  // Calls `visit(position, record)` for the index records [first, first +
  // count) in stored order. The index is not kept in memory; it is read in
  // blocks of records.
  std::expected<void, DatError>
  for_each_entry(std::uint32_t first, std::uint32_t count,
                 const std::function<void(std::uint32_t, const XraEntry&)>& visit) const;
  // The index records [first, first + out.size()) in stored order, decoded
  // into `out` after one read: for walks over every entry, which would
  // otherwise pay a call per record.
  std::expected<void, DatError> read_entries(std::uint32_t first, std::span<XraEntry> out) const;

  // The entry's contents (ResourceSource).
  std::expected<Bytes, DatError> get_file_by_key(const ResourceKey& key) const override;
  // The entry's id, size and fallback flag, without reading its bytes (ResourceSource).
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override;
  // Whether a namespace with this label is stored, even without entries (ResourceSource).
  bool has_namespace(std::string_view label) const override;
  // As get_metadata_by_key, but a failed read or a damaged record is an
  // error; an invalid label or a missing entry is absence (ResourceSource).
  std::expected<std::optional<ResourceMetadata>, DatError>
  lookup_metadata(const ResourceKey& key) const override;

private:
  XraReader(std::unique_ptr<FileExtPolyfill> source, XraHeader header, std::uint64_t file_len,
            std::vector<NamespaceSpan> spans)
      : source_(std::move(source)), header_(header), file_len_(file_len),
        namespace_spans_(std::move(spans)) {}

  const NamespaceSpan* find_span(const ResourceNamespace& ns) const noexcept;

  std::unique_ptr<FileExtPolyfill> source_;
  XraHeader header_;
  std::uint64_t file_len_;
  std::vector<NamespaceSpan> namespace_spans_;
};

} // namespace quellmark_dat
