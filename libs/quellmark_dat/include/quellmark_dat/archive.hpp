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
#include <vector>

namespace quellmark_dat {

inline constexpr std::uint32_t kXraVersion = 2;
inline constexpr std::array<std::uint8_t, 4> kXraMagic = {'X', 'R', 'A', 0};

struct XraHeader {
  static constexpr std::size_t kSize = 24;

  std::array<std::uint8_t, 4> magic;
  std::uint32_t version;
  std::uint32_t entry_count;
  std::uint64_t index_offset;
  std::uint32_t metadata_size;

  static std::expected<XraHeader, BinReadError> decode(std::span<const std::uint8_t> bytes);
  friend bool operator==(const XraHeader&, const XraHeader&) = default;
};

struct XraNamespaceIndexEntry {
  static constexpr std::size_t kSize = 40;

  std::array<std::uint8_t, 32> namespace_;
  std::uint32_t start_index;
  std::uint32_t entry_count;

  static std::expected<XraNamespaceIndexEntry, BinReadError>
  decode(std::span<const std::uint8_t> bytes);
};

struct XraEntry {
  static constexpr std::size_t kSize = 60;
  static constexpr std::uint8_t kCompressed = 0x01;
  static constexpr std::uint8_t kFallback = 0x04;

  std::array<std::uint8_t, 32> namespace_;
  std::uint32_t file_id;
  std::uint32_t type_id;
  std::uint64_t offset;
  std::uint32_t size;
  std::uint32_t comp_size;
  std::uint8_t flags;
  std::uint8_t storage_id;
  std::array<std::uint8_t, 2> reserved;

  bool compressed() const noexcept { return (flags & kCompressed) != 0; }
  bool fallback() const noexcept { return (flags & kFallback) != 0; }

  static std::expected<XraEntry, BinReadError> decode(std::span<const std::uint8_t> bytes);
  friend bool operator==(const XraEntry&, const XraEntry&) = default;
};

// One namespace of an archive and its slice of the index.
struct NamespaceSpan {
  ResourceNamespace namespace_;
  std::uint32_t start_index;
  std::uint32_t entry_count;
};

enum class DecompressFailure { Zstd, OutOfMemory };

// Decompresses every zstd frame of `data` into a buffer of exactly
// `capacity` bytes (untouched before zstd writes it); the result is cut to
// the bytes produced.
std::expected<Bytes, DecompressFailure> decompress_zstd(std::span<const std::uint8_t> data,
                                                        std::size_t capacity);

// Reads and validates the namespace metadata block.
std::expected<std::vector<NamespaceSpan>, DatError>
read_namespace_spans(const FileExtPolyfill& source, std::uint64_t metadata_offset,
                     std::uint32_t metadata_size, std::uint32_t entry_count);

// An opened, validated XRA archive. Immutable; reads only with positional
// reads, so it needs no lock.
class XraReader final : public ResourceSource {
public:
  static std::expected<XraReader, DatError> open(const std::filesystem::path& path);
  static std::expected<XraReader, DatError> from_source(std::unique_ptr<FileExtPolyfill> source);

  const XraHeader& header() const noexcept { return header_; }
  std::uint64_t file_len() const noexcept { return file_len_; }
  const std::vector<NamespaceSpan>& namespace_spans() const noexcept { return namespace_spans_; }
  const FileExtPolyfill& source() const noexcept { return *source_; }

  std::expected<XraEntry, DatError> find_entry_in_namespace(std::string_view label,
                                                            std::uint32_t file_id) const;
  // The entry's bytes, decompressed when it is flagged compressed.
  std::expected<Bytes, DatError> read_entry_data(const XraEntry& entry) const;
  // The entry's bytes exactly as stored (comp_size bytes at its offset),
  // after the same range checks as read_entry_data.
  std::expected<Bytes, DatError> read_stored_bytes(const XraEntry& entry) const;

  // Calls `visit(position, record)` for the index records [first, first +
  // count) in stored order. The index is not kept in memory; it is read in
  // blocks of records.
  std::expected<void, DatError>
  for_each_entry(std::uint32_t first, std::uint32_t count,
                 const std::function<void(std::uint32_t, const XraEntry&)>& visit) const;

  std::expected<Bytes, DatError> get_file_by_key(const ResourceKey& key) const override;
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override;
  bool has_namespace(std::string_view label) const override;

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
