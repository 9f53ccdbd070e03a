#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/record_reader.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <new>

namespace quellmark_dat {

namespace {

constexpr std::uint32_t kMaxIndexEntries = 0xFFFFFFFFu / XraEntry::kSize; // 71582788

std::expected<void, BinReadError> read_field(RecordReader& r, std::span<std::uint8_t> out,
                                             std::string_view field, std::string_view record) {
  return with_field(r.read_into(out), field, record);
}

} // namespace

std::expected<XraHeader, BinReadError> XraHeader::decode(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view rec = "XraHeader";
  RecordReader r(bytes);
  XraHeader h{};
  if (auto ok = read_field(r, h.magic, "magic", rec); !ok) return std::unexpected(ok.error());
  auto version = with_field(r.read_u32(), "version", rec);
  if (!version) return std::unexpected(version.error());
  auto entry_count = with_field(r.read_u32(), "entry_count", rec);
  if (!entry_count) return std::unexpected(entry_count.error());
  auto index_offset = with_field(r.read_u64(), "index_offset", rec);
  if (!index_offset) return std::unexpected(index_offset.error());
  auto metadata_size = with_field(r.read_u32(), "metadata_size", rec);
  if (!metadata_size) return std::unexpected(metadata_size.error());
  h.version = *version;
  h.entry_count = *entry_count;
  h.index_offset = *index_offset;
  h.metadata_size = *metadata_size;
  return h;
}

std::expected<XraNamespaceIndexEntry, BinReadError>
XraNamespaceIndexEntry::decode(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view rec = "XraNamespaceIndexEntry";
  RecordReader r(bytes);
  XraNamespaceIndexEntry e{};
  if (auto ok = read_field(r, e.namespace_, "namespace", rec); !ok) {
    return std::unexpected(ok.error());
  }
  auto start_index = with_field(r.read_u32(), "start_index", rec);
  if (!start_index) return std::unexpected(start_index.error());
  auto entry_count = with_field(r.read_u32(), "entry_count", rec);
  if (!entry_count) return std::unexpected(entry_count.error());
  e.start_index = *start_index;
  e.entry_count = *entry_count;
  return e;
}

std::expected<XraEntry, BinReadError> XraEntry::decode(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view rec = "XraEntry";
  RecordReader r(bytes);
  XraEntry e{};
  if (auto ok = read_field(r, e.namespace_, "namespace", rec); !ok) {
    return std::unexpected(ok.error());
  }
  auto file_id = with_field(r.read_u32(), "file_id", rec);
  if (!file_id) return std::unexpected(file_id.error());
  auto type_id = with_field(r.read_u32(), "type_id", rec);
  if (!type_id) return std::unexpected(type_id.error());
  auto offset = with_field(r.read_u64(), "offset", rec);
  if (!offset) return std::unexpected(offset.error());
  auto size = with_field(r.read_u32(), "size", rec);
  if (!size) return std::unexpected(size.error());
  auto comp_size = with_field(r.read_u32(), "comp_size", rec);
  if (!comp_size) return std::unexpected(comp_size.error());
  auto flags = with_field(r.read_u8(), "flags", rec);
  if (!flags) return std::unexpected(flags.error());
  auto storage_id = with_field(r.read_u8(), "storage_id", rec);
  if (!storage_id) return std::unexpected(storage_id.error());
  if (auto ok = read_field(r, e.reserved, "reserved", rec); !ok) {
    return std::unexpected(ok.error());
  }
  e.file_id = *file_id;
  e.type_id = *type_id;
  e.offset = *offset;
  e.size = *size;
  e.comp_size = *comp_size;
  e.flags = *flags;
  e.storage_id = *storage_id;
  return e;
}

std::expected<std::vector<NamespaceSpan>, DatError>
read_namespace_spans(const FileExtPolyfill& source, std::uint64_t metadata_offset,
                     std::uint32_t metadata_size, std::uint32_t entry_count) {
  if (metadata_size == 0) return std::vector<NamespaceSpan>{};

  // The caller has placed the block inside the file, so its size is bounded
  // by the file length; it is filled whole by the read, hence not zeroed.
  Bytes block = Bytes::uninitialized(metadata_size);
  if (!block.ok()) return std::unexpected(DatError::io(IoError::from_errno(ENOMEM)));
  if (auto read = source.read_exact_at_compat(block.span(), metadata_offset); !read) {
    return std::unexpected(DatError::io(read.error()));
  }

  RecordReader r(block.span());
  auto count = r.read_u32();
  if (!count) return std::unexpected(DatError::bin_read(std::move(count.error())));

  const std::uint64_t required = 4 + std::uint64_t{XraNamespaceIndexEntry::kSize} * *count;
  if (required != metadata_size) {
    return std::unexpected(DatError::corruption(
        fmt::format("XRA metadata size mismatch: header says {}, metadata contents require {}",
                    metadata_size, required)));
  }

  std::vector<NamespaceSpan> spans;
  try {
    spans.reserve(*count);
  } catch (const std::bad_alloc&) {
    return std::unexpected(DatError::io(IoError::from_errno(ENOMEM)));
  }

  std::uint32_t covered = 0;
  for (std::uint32_t k = 0; k < *count; ++k) {
    const auto record_bytes = block.span().subspan(
        4 + std::size_t{k} * XraNamespaceIndexEntry::kSize, XraNamespaceIndexEntry::kSize);
    auto record = XraNamespaceIndexEntry::decode(record_bytes);
    if (!record) return std::unexpected(DatError::bin_read(std::move(record.error())));

    auto ns = ResourceNamespace::from_bytes(record->namespace_);
    if (!ns) return std::unexpected(std::move(ns.error()));

    if (!spans.empty() && spans.back().namespace_ >= *ns) {
      return std::unexpected(DatError::corruption("XRA namespace metadata is not strictly sorted"));
    }
    if (record->start_index != covered) {
      return std::unexpected(DatError::corruption(
          fmt::format("XRA namespace metadata is not contiguous: expected start {}, found {}",
                      covered, record->start_index)));
    }
    if (record->entry_count > 0xFFFFFFFFu - record->start_index) {
      return std::unexpected(DatError::corruption("XRA namespace span overflow"));
    }
    const std::uint32_t end = record->start_index + record->entry_count;
    if (end > entry_count) {
      return std::unexpected(DatError::corruption(
          fmt::format("XRA namespace span exceeds total entry count ({} > {})", end, entry_count)));
    }
    spans.push_back(NamespaceSpan{*ns, record->start_index, record->entry_count});
    covered = end;
  }

  if (covered != entry_count) {
    return std::unexpected(DatError::corruption(fmt::format(
        "XRA namespace metadata covered {} entries but header declares {}", covered, entry_count)));
  }
  return spans;
}

std::expected<XraReader, DatError> XraReader::open(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::unexpected(DatError::path_error(path, file.error()));
  return from_source(std::make_unique<ReadOnlyFile>(std::move(*file)));
}

std::expected<XraReader, DatError> XraReader::from_source(std::unique_ptr<FileExtPolyfill> source) {
  std::array<std::uint8_t, XraHeader::kSize> raw{};
  if (auto read = source->read_exact_at_compat(raw, 0); !read) {
    return std::unexpected(DatError::io(read.error()));
  }
  auto header = XraHeader::decode(raw);
  if (!header) return std::unexpected(DatError::bin_read(std::move(header.error())));

  if (header->magic != kXraMagic) return std::unexpected(DatError::invalid_magic("XRA"));
  if (header->version != kXraVersion) {
    return std::unexpected(DatError::unsupported_version(header->version));
  }

  auto file_len = source->len_compat();
  if (!file_len) return std::unexpected(DatError::io(file_len.error()));

  if (header->entry_count > kMaxIndexEntries) {
    return std::unexpected(DatError::corruption("XRA index size overflow"));
  }
  const std::uint32_t index_size =
      header->entry_count * static_cast<std::uint32_t>(XraEntry::kSize);
  if (header->index_offset > UINT64_MAX - index_size) {
    return std::unexpected(DatError::corruption("XRA index range overflow"));
  }
  const std::uint64_t index_end = header->index_offset + index_size;
  if (index_end > *file_len) {
    return std::unexpected(DatError::corruption(
        fmt::format("XRA index extends beyond file size ({} > {})", index_end, *file_len)));
  }
  if (header->index_offset < header->metadata_size) {
    return std::unexpected(DatError::corruption("XRA metadata offset underflow"));
  }
  const std::uint64_t metadata_offset = header->index_offset - header->metadata_size;
  if (metadata_offset < XraHeader::kSize) {
    return std::unexpected(DatError::corruption(
        fmt::format("XRA metadata offset {} is within header area", metadata_offset)));
  }
  if (header->entry_count != 0 && header->metadata_size == 0) {
    return std::unexpected(
        DatError::corruption("XRA v2 archives with entries must include namespace metadata"));
  }

  auto spans =
      read_namespace_spans(*source, metadata_offset, header->metadata_size, header->entry_count);
  if (!spans) return std::unexpected(std::move(spans.error()));

  return XraReader(std::move(source), *header, *file_len, std::move(*spans));
}

} // namespace quellmark_dat
