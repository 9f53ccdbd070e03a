/*
 * Opens an archive and accepts it when its header, index range and namespace metadata agree with
 * one another and with the file length. The header comes first; its fields place the index and the
 * metadata block that ends where the index begins. That block is read in pieces through one reused
 * buffer, and a validator carries the end of the last span from piece to piece. The resulting
 * spans are sorted and cover the index without gaps, as later lookups need. Index records
 * themselves are not read here.
 */
#include "namespace_spans.hpp"
#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/record_reader.hpp"
#include "xra_records.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <new>

namespace quellmark_dat {

namespace {

// Keeps the index size within 32 bits: 71582788 records of 60 bytes take 4294967280 bytes, and one
// more would not fit.
constexpr std::uint32_t kMaxIndexEntries = 0xFFFFFFFFu / XraEntry::kSize; // 71582788

// Records per piece of a large metadata block; the first piece also holds
// the record count.
constexpr std::size_t kRecordsPerChunk =
    (kMetadataChunkSize - records::namespace_block::kCountSize) / XraNamespaceIndexEntry::kSize;

// Checks the namespace records one piece at a time, in file order.
class SpanValidator {
public:
  SpanValidator(std::uint32_t count, std::uint32_t entry_count)
      : count_(count), entry_count_(entry_count) {}

  // Room for the records of the next piece: never more than the record
  // count, and growing with the records already found valid.
  std::expected<void, DatError> make_room(std::size_t more) {
    // Call this before check() with the number of records to come, so that the push_back in
    // check_one does not allocate outside the try block.
    const std::size_t needed = spans_.size() + more;
    if (needed <= spans_.capacity()) return {};
    try {
      // Doubling keeps regrowth rare, and count_ caps it: with 100 spans in a full vector, 20 more
      // to come and count_ 150, the result is max(120, 200) cut to 150.
      spans_.reserve(std::min<std::size_t>(count_, std::max(needed, 2 * spans_.capacity())));
    } catch (const std::bad_alloc&) {
      return std::unexpected(DatError::io(IoError::from_errno(ENOMEM)));
    }
    return {};
  }

  // Validates the whole records held in `bytes`.
  std::expected<void, DatError> check(std::span<const std::uint8_t> bytes) {
    // Pieces are cut at record boundaries, so no partial record is left over at the end.
    for (std::size_t at = 0; at + XraNamespaceIndexEntry::kSize <= bytes.size();
         at += XraNamespaceIndexEntry::kSize) {
      auto ok = check_one(bytes.subspan(at, XraNamespaceIndexEntry::kSize));
      if (!ok) return ok;
    }
    return {};
  }

  // Moves the spans out, so the validator is spent afterwards.
  std::expected<std::vector<NamespaceSpan>, DatError> finish() && {
    // Spans that run too far fail in check_one; this catches those that stop short. If they
    // covered 7 of 10 entries, the last 3 would belong to no namespace and no lookup could reach
    // them.
    if (covered_ != entry_count_) {
      return std::unexpected(DatError::corruption(
          fmt::format("XRA namespace metadata covered {} entries but header declares {}", covered_,
                      entry_count_)));
    }
    return std::move(spans_);
  }

private:
  std::expected<void, DatError> check_one(std::span<const std::uint8_t> bytes) {
    auto record = records::decode<XraNamespaceIndexEntry>(bytes);
    if (!record) return std::unexpected(DatError::bin_read(std::move(record.error())));

    auto ns = ResourceNamespace::from_bytes(record->namespace_);
    if (!ns) return std::unexpected(std::move(ns.error()));

    // Comparing with the last accepted label is enough, since those before it already ascend.
    // Equality is refused too, so a label has one span and the binary search over spans has one
    // answer.
    if (!spans_.empty() && spans_.back().namespace_ >= *ns) {
      return std::unexpected(DatError::corruption("XRA namespace metadata is not strictly sorted"));
    }
    // Refuses gaps and overlaps alike: after a span that starts at 0 with 3 entries, the next must
    // start at 3. An empty span leaves covered_ as it was, so its successor has the same start.
    if (record->start_index != covered_) {
      return std::unexpected(DatError::corruption(
          fmt::format("XRA namespace metadata is not contiguous: expected start {}, found {}",
                      covered_, record->start_index)));
    }
    // Tested before the addition, so `end` below cannot wrap and slip under the entry count.
    if (record->entry_count > 0xFFFFFFFFu - record->start_index) {
      return std::unexpected(DatError::corruption("XRA namespace span overflow"));
    }
    const std::uint32_t end = record->start_index + record->entry_count;
    if (end > entry_count_) {
      return std::unexpected(DatError::corruption(fmt::format(
          "XRA namespace span exceeds total entry count ({} > {})", end, entry_count_)));
    }
    spans_.push_back(NamespaceSpan{*ns, record->start_index, record->entry_count});
    covered_ = end;
    return {};
  }

  std::uint32_t count_;
  std::uint32_t entry_count_;
  // End of the last accepted span, which is where the next one must start.
  std::uint32_t covered_ = 0;
  std::vector<NamespaceSpan> spans_;
};

} // namespace

std::expected<std::vector<NamespaceSpan>, DatError>
read_namespace_spans(const FileExtPolyfill& source, std::uint64_t metadata_offset,
                     std::uint32_t metadata_size, std::uint32_t entry_count) {
  namespace block = records::namespace_block;
  // No block means no namespaces. from_source must still refuse this case when the index has
  // entries, because the coverage check in finish() is not reached.
  if (metadata_size == 0) return std::vector<NamespaceSpan>{};

  // The first piece holds the count and whole records; a block that fits in
  // it is read with this one read. The caller has placed the block inside the
  // file; the read fills the buffer whole, hence it is not zeroed.
  const std::size_t first = std::min<std::size_t>(metadata_size, block::size_for(kRecordsPerChunk));
  Bytes chunk = Bytes::uninitialized(first);
  if (!chunk.ok()) return std::unexpected(DatError::io(IoError::from_errno(ENOMEM)));
  if (auto read = source.read_exact_at_compat(chunk.span(), metadata_offset); !read) {
    return std::unexpected(DatError::io(read.error()));
  }

  RecordReader r(chunk.span());
  auto count = r.read_u32();
  // A block too short to hold its own count fails here.
  if (!count) return std::unexpected(DatError::bin_read(std::move(count.error())));

  const std::uint64_t required = block::size_for(*count);
  // The size must match exactly. A count that claims more records than the block holds is stopped
  // here, before make_room uses it as its limit.
  if (required != metadata_size) {
    return std::unexpected(DatError::corruption(
        fmt::format("XRA metadata size mismatch: header says {}, metadata contents require {}",
                    metadata_size, required)));
  }

  // From here the block is exactly the count and *count records.
  SpanValidator validator(*count, entry_count);
  std::span<const std::uint8_t> records_here = chunk.span().subspan(block::kCountSize);
  std::uint64_t next = block::kCountSize + records_here.size(); // block offset of the next piece
  while (true) {
    if (auto room = validator.make_room(records_here.size() / XraNamespaceIndexEntry::kSize);
        !room) {
      return std::unexpected(std::move(room.error()));
    }
    if (auto ok = validator.check(records_here); !ok) return std::unexpected(std::move(ok.error()));
    // A block that fitted in the first piece ends here. With a count of 0 there was nothing to
    // check, and finish() accepts that only for an index without entries.
    if (next >= metadata_size) break;

    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(
        metadata_size - next, kRecordsPerChunk * XraNamespaceIndexEntry::kSize));
    // Overwrites the piece just checked, which is fine because accepted spans hold their own copy
    // of the label.
    std::span<std::uint8_t> into = chunk.span().first(piece);
    if (auto read = source.read_exact_at_compat(into, metadata_offset + next); !read) {
      return std::unexpected(DatError::io(read.error()));
    }
    records_here = into;
    next += piece;
  }
  return std::move(validator).finish();
}

// A failure to open the file names the path; errors from from_source are made without it.
std::expected<XraReader, DatError> XraReader::open(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::unexpected(DatError::path_error(path, file.error()));
  return from_source(std::make_unique<ReadOnlyFile>(std::move(*file)));
}

// Takes ownership of the source, which is destroyed when opening fails. The order of the checks
// matters: each calculation on header fields relies on the tests before it.
std::expected<XraReader, DatError> XraReader::from_source(std::unique_ptr<FileExtPolyfill> source) {
  std::array<std::uint8_t, XraHeader::kSize> raw{};
  if (auto read = source->read_exact_at_compat(raw, 0); !read) {
    return std::unexpected(DatError::io(read.error()));
  }
  auto header = records::decode<XraHeader>(raw);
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
  // The cast loses nothing, thanks to the limit on entry_count just above.
  const auto index_size = static_cast<std::uint32_t>(records::index_record_at(header->entry_count));
  if (header->index_offset > UINT64_MAX - index_size) {
    return std::unexpected(DatError::corruption("XRA index range overflow"));
  }
  const std::uint64_t index_end = header->index_offset + index_size;
  if (index_end > *file_len) {
    return std::unexpected(DatError::corruption(
        fmt::format("XRA index extends beyond file size ({} > {})", index_end, *file_len)));
  }
  // The block's position is not stored but found by going back from the index: index_offset 500
  // and metadata_size 84 put it at 416. A larger metadata_size would wrap the subtraction.
  if (header->index_offset < header->metadata_size) {
    return std::unexpected(DatError::corruption("XRA metadata offset underflow"));
  }
  const std::uint64_t metadata_offset = header->index_offset - header->metadata_size;
  // The block may begin right after the header. With metadata_size 0 this same test keeps the
  // index out of the header.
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
