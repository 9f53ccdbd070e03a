/*
 * Answers lookups and reads contents from an archive that has been opened. A label is validated
 * and matched to its span in memory, then a binary search in the source itself finds the index
 * record. The record's stored range is checked against the file length before its bytes are read,
 * and compressed bytes are then unpacked. Walks over many entries skip the search and decode index
 * records in blocks. The code leans on the span table and header checked at opening.
 */
#include "decompress.hpp"
#include "quellmark_dat/archive.hpp"
#include "xra_records.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fmt/format.h>
#include <type_traits>

namespace quellmark_dat {

namespace {

// On a little-endian host an index record's bytes lie as XraEntry holds
// its members, so copying them decodes it: a walk over every entry pays
// for this per record.
constexpr bool kRecordsAsInMemory =
    std::endian::native == std::endian::little && offsetof(XraEntry, namespace_) == 0 &&
    offsetof(XraEntry, file_id) == 32 && offsetof(XraEntry, type_id) == 36 &&
    offsetof(XraEntry, offset) == 40 && offsetof(XraEntry, size) == 48 &&
    offsetof(XraEntry, comp_size) == 52 && offsetof(XraEntry, flags) == 56 &&
    offsetof(XraEntry, storage_id) == 57 && offsetof(XraEntry, reserved) == 58;

} // namespace

// Needs the spans in strictly ascending label order, which opening enforces. The pointer aims into
// namespace_spans_, so it must not outlive that vector's contents; null means the label is not
// declared.
const NamespaceSpan* XraReader::find_span(const ResourceNamespace& ns) const noexcept {
  const auto it = std::lower_bound(namespace_spans_.begin(), namespace_spans_.end(), ns,
                                   [](const NamespaceSpan& span, const ResourceNamespace& key) {
                                     return span.namespace_ < key;
                                   });
  // The search stops at the first label not below `ns`, which may be a greater one, so equality
  // has to be tested as well as the end.
  if (it == namespace_spans_.end() || it->namespace_ != ns) return nullptr;
  return &*it;
}

// Reads one index record per probe, so a span of 1000 entries costs at most 10 reads. File ids
// must ascend within the span: the search discards half of it on each comparison and can miss an
// id that is out of order.
std::expected<XraEntry, DatError> XraReader::find_entry_in_namespace(std::string_view label,
                                                                     std::uint32_t file_id) const {
  auto ns = ResourceNamespace::new_(label);
  if (!ns) return std::unexpected(std::move(ns.error()));

  const NamespaceSpan* span = find_span(*ns);
  // A declared namespace may be empty. It has to leave here, because entry_count - 1 below would
  // wrap to 0xFFFFFFFF.
  if (span == nullptr || span->entry_count == 0) {
    return std::unexpected(DatError::not_found(file_id));
  }

  // Spans were checked at open to lie within the index, so these bounds
  // cannot wrap; the search never steps below the span's first record.
  std::uint32_t lo = span->start_index;
  std::uint32_t hi = span->start_index + (span->entry_count - 1);
  std::array<std::uint8_t, XraEntry::kSize> raw{};
  while (true) {
    // For a span starting at 10 with 4 entries, lo is 10 and hi is 13, so record 11 is probed
    // first; a larger id then moves lo to 12.
    const std::uint32_t mid = lo + (hi - lo) / 2;
    const std::uint64_t at = header_.index_offset + records::index_record_at(mid);
    if (auto read = source_->read_exact_at_compat(raw, at); !read) {
      return std::unexpected(DatError::io(read.error()));
    }
    auto entry = records::decode<XraEntry>(raw);
    if (!entry) return std::unexpected(DatError::bin_read(std::move(entry.error())));

    if (entry->file_id == file_id) return *entry;
    if (entry->file_id < file_id) {
      lo = mid + 1;
    } else {
      // With start_index 0, mid - 1 would wrap to 0xFFFFFFFF and the loop would run on outside the
      // span, so a miss at the first record ends the search.
      if (mid == span->start_index) break;
      hi = mid - 1;
    }
    if (lo > hi) break;
  }
  return std::unexpected(DatError::not_found(file_id));
}

// Must succeed before comp_size is used to size a buffer, as read_stored_bytes does.
std::expected<void, DatError> XraReader::check_stored_range(const XraEntry& entry) const {
  // Compares by subtraction so that the test cannot wrap: offset UINT64_MAX - 10 with comp_size 20
  // is refused here, and the sum below is then exact.
  if (entry.offset > UINT64_MAX - entry.comp_size) {
    return std::unexpected(DatError::corruption(
        fmt::format("Entry offset overflow for 0x{:08X}: offset {} + comp_size {}", entry.file_id,
                    entry.offset, entry.comp_size)));
  }
  const std::uint64_t end = entry.offset + entry.comp_size;
  // A range that ends exactly at the file's end is accepted.
  if (end > file_len_) {
    return std::unexpected(DatError::corruption(fmt::format(
        "Entry range out of bounds for 0x{:08X}: offset {} + comp_size {} > file_len {}",
        entry.file_id, entry.offset, entry.comp_size, file_len_)));
  }
  return {};
}

std::expected<void, DatError> XraReader::read_at(std::span<std::uint8_t> buffer,
                                                 std::uint64_t offset) const {
  if (auto read = source_->read_exact_at_compat(buffer, offset); !read) {
    return std::unexpected(DatError::io(read.error()));
  }
  return {};
}

std::expected<Bytes, DatError> XraReader::read_stored_bytes(const XraEntry& entry) const {
  if (auto in_range = check_stored_range(entry); !in_range) {
    return std::unexpected(std::move(in_range.error()));
  }
  // comp_size is bounded by the file length now; the read fills it whole.
  Bytes stored = Bytes::uninitialized(entry.comp_size);
  if (!stored.ok()) return std::unexpected(DatError::io(IoError::from_errno(ENOMEM)));
  if (auto read = read_at(stored.span(), entry.offset); !read) return std::unexpected(read.error());
  return stored;
}

std::expected<Bytes, DatError> XraReader::decompress_stored(const XraEntry& entry,
                                                            std::span<const std::uint8_t> stored) {
  auto contents = decompress_zstd(stored, entry.size);
  if (!contents) {
    // Running out of memory is reported as an I/O error with ENOMEM; the other failures name the
    // entry, since its data did not decompress.
    if (contents.error() == DecompressFailure::OutOfMemory) {
      return std::unexpected(DatError::io(IoError::from_errno(ENOMEM)));
    }
    return std::unexpected(DatError::decompression_failed(entry.file_id));
  }
  // Metadata reports entry.size, so contents of another length would contradict what a caller was
  // told.
  if (contents->size() != entry.size) {
    return std::unexpected(DatError::corruption(
        fmt::format("Decompressed size mismatch for 0x{:08X}: expected {}, got {}", entry.file_id,
                    entry.size, contents->size())));
  }
  return std::move(*contents);
}

std::expected<Bytes, DatError> XraReader::read_entry_data(const XraEntry& entry) const {
  auto stored = read_stored_bytes(entry);
  // A failed read and an uncompressed entry leave by the same return: the first passes on its
  // error, the second its stored bytes as the contents.
  if (!stored || !entry.compressed()) return stored;
  return decompress_stored(entry, stored->span());
}

// The range must lie within the index. The entry passed to `visit` lives in a block that the next
// read overwrites, so a visitor must copy what it keeps. When a later block fails, the entries of
// the earlier blocks have already been visited.
std::expected<void, DatError>
XraReader::for_each_entry(std::uint32_t first, std::uint32_t count,
                          const std::function<void(std::uint32_t, const XraEntry&)>& visit) const {
  constexpr std::uint32_t kBlock = 4096;
  std::vector<XraEntry> block(std::min(count, kBlock));
  for (std::uint32_t done = 0; done < count;) {
    // A count of 10000 is read as blocks of 4096, 4096 and 1808; a count of 0 reads nothing.
    const std::uint32_t n = std::min(count - done, kBlock);
    const std::uint32_t position = first + done;
    const std::span<XraEntry> entries = std::span(block).first(n);
    if (auto ok = read_entries(position, entries); !ok) return ok;
    for (std::uint32_t i = 0; i < n; ++i)
      visit(position + i, entries[i]);
    done += n;
  }
  return {};
}

std::expected<void, DatError> XraReader::read_entries(std::uint32_t first,
                                                      std::span<XraEntry> out) const {
  // The in-place decoding needs both halves: records are written with memcpy, and a smaller
  // XraEntry would make the offset of the stored bytes below wrap.
  static_assert(std::is_trivially_copyable_v<XraEntry> && sizeof(XraEntry) >= XraEntry::kSize);
  // The stored records go into the last out.size() x kSize bytes of `out`'s
  // own memory and are decoded forward: record i is written at or before
  // the place where the bytes of record i + 1 begin, so no buffer is needed.
  const std::size_t n = out.size();
  auto* const base = reinterpret_cast<std::uint8_t*>(out.data());
  // Where sizeof(XraEntry) is 64 and a record has 60 bytes, two records are read to offset 8.
  // Record 0 is written to 0..63, clear of record 1's bytes, which start at 68.
  const std::span<std::uint8_t> stored(base + (sizeof(XraEntry) - XraEntry::kSize) * n,
                                       n * XraEntry::kSize);
  if (auto ok = source_->read_exact_at_compat(stored, header_.index_offset +
                                                          records::index_record_at(first));
      !ok) {
    return std::unexpected(DatError::io(ok.error()));
  }
  if constexpr (kRecordsAsInMemory) {
    // Each record moves as four overlapping 16-byte pieces, all loaded
    // before any is stored: the last records overlap their own
    // destinations. Copied through one array, they would also pass through
    // the stack.
    static_assert(XraEntry::kSize > 48 && XraEntry::kSize <= 64);
    // With 60-byte records the last piece covers bytes 44 to 59 and shares 44 to 47 with the
    // third. Both hold the same source bytes there, so storing them twice changes nothing.
    constexpr std::size_t kLast = XraEntry::kSize - 16;
    const std::uint8_t* from = stored.data();
    auto* to = reinterpret_cast<std::uint8_t*>(out.data());
    for (std::size_t i = 0; i < n; ++i, from += XraEntry::kSize, to += sizeof(XraEntry)) {
      std::array<std::uint8_t, 16> p0, p1, p2, p3;
      std::memcpy(p0.data(), from, 16);
      std::memcpy(p1.data(), from + 16, 16);
      std::memcpy(p2.data(), from + 32, 16);
      std::memcpy(p3.data(), from + kLast, 16);
      std::memcpy(to, p0.data(), 16);
      std::memcpy(to + 16, p1.data(), 16);
      std::memcpy(to + 32, p2.data(), 16);
      std::memcpy(to + kLast, p3.data(), 16);
    }
    return {};
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Decoded into a separate object first, because the destination can overlap the record's own
    // stored bytes.
    const XraEntry entry = records::decode_whole<XraEntry>(
        stored.subspan(records::index_record_at(i)).first<XraEntry::kSize>());
    std::memcpy(static_cast<void*>(out.data() + i), &entry, sizeof entry);
  }
  return {};
}

std::expected<Bytes, DatError> XraReader::get_file_by_key(const ResourceKey& key) const {
  auto entry = find_entry_in_namespace(key.namespace_, key.file_id);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return read_entry_data(*entry);
}

// The outer result carries a failure and the inner optional an absence; both become nullopt here.
// ResourceSource's default runs the other way, with lookup_metadata calling this method, so
// dropping the version below would leave the two calling each other.
std::optional<ResourceMetadata> XraReader::get_metadata_by_key(const ResourceKey& key) const {
  auto found = lookup_metadata(key);
  return found ? *found : std::nullopt;
}

std::expected<std::optional<ResourceMetadata>, DatError>
XraReader::lookup_metadata(const ResourceKey& key) const {
  auto entry = find_entry_in_namespace(key.namespace_, key.file_id);
  if (!entry) {
    // No archive can hold a key under an invalid label.
    const DatErrorKind kind = entry.error().kind();
    if (kind == DatErrorKind::NotFound || kind == DatErrorKind::InvalidNamespace) {
      return std::nullopt;
    }
    // What remains, such as a failed read or an undecodable record, leaves open whether the key is
    // held, so it stays an error.
    return std::unexpected(std::move(entry.error()));
  }
  // Built from the index record alone. The stored bytes are not touched, so a key can have
  // metadata while reading its contents fails.
  return ResourceMetadata{entry->file_id, entry->size, entry->fallback()};
}

// Reads nothing from the source. A namespace declared with no entries still gives true, though
// lookups in it find nothing.
bool XraReader::has_namespace(std::string_view label) const {
  auto ns = ResourceNamespace::new_(label);
  return ns && find_span(*ns) != nullptr;
}

} // namespace quellmark_dat
