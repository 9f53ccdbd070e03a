/*
 * Turns field values into archive bytes for tests, and makes zstd data and a scripted input source
 * to go with them. Single records go through the library's own encoders, while an assembly keeps
 * the header, metadata, index and payloads apart, each with its own position, until bytes() paints
 * them into one image. Because header fields and real positions are stored separately, a test can
 * make them disagree. The index should be complete before payloads are added, since each payload
 * is placed after everything known at that moment.
 */
#include "support/xra_bytes.hpp"

#include "xra_records.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <zstd.h>

namespace posecat_test {

using quellmark_dat::XraEntry;

namespace {

void put_u32(ByteVec& out, std::uint32_t value) {
  // Lowest byte first: 0x01020304 is appended as 04 03 02 01.
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void place(ByteVec& image, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::size_t at = static_cast<std::size_t>(offset);
  // The image only grows here: a gap before the offset is filled with zeros, and bytes already
  // present are overwritten where ranges overlap.
  if (image.size() < at + bytes.size()) image.resize(at + bytes.size());
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

// Takes a buffer sized for the worst case and the value zstd returned, which is either an error
// code or the number of bytes written; the buffer is cut to that number.
ByteVec check_zstd(ByteVec out, std::size_t result) {
  if (ZSTD_isError(result)) throw std::runtime_error(ZSTD_getErrorName(result));
  out.resize(result);
  return out;
}

} // namespace

NamespaceField ns_field(std::string_view label) {
  NamespaceField field{};
  // A label of 32 bytes or more fills the field and leaves no terminating zero.
  std::memcpy(field.data(), label.data(), std::min(label.size(), field.size()));
  return field;
}

template <class Record> ByteVec encoded(const Record& record) {
  const auto bytes = quellmark_dat::records::encode(record);
  return ByteVec(bytes.begin(), bytes.end());
}

ByteVec encode_header(const RawHeader& header) {
  return encoded(quellmark_dat::XraHeader{header.magic, header.version, header.entry_count,
                                          header.index_offset, header.metadata_size});
}

ByteVec encode_namespace_record(const RawNamespaceRecord& record) {
  return encoded(quellmark_dat::XraNamespaceIndexEntry{record.namespace_, record.start_index,
                                                       record.entry_count});
}

ByteVec encode_namespace_block(std::span<const RawNamespaceRecord> records,
                               std::optional<std::uint32_t> count) {
  namespace block = quellmark_dat::records::namespace_block;
  ByteVec out(block::size_for(records.size()));
  // The buffer is sized from the real records, so an overridden count changes only the number
  // written: a count of 5 with one record still yields one record.
  block::encode_count(count.value_or(static_cast<std::uint32_t>(records.size())),
                      std::span<std::uint8_t, block::kCountSize>(out.data(), block::kCountSize));
  for (std::size_t k = 0; k < records.size(); ++k) {
    const ByteVec bytes = encode_namespace_record(records[k]);
    std::copy(bytes.begin(), bytes.end(),
              out.begin() + static_cast<std::ptrdiff_t>(block::record_at(k)));
  }
  return out;
}

ByteVec encode_entry(const XraEntry& entry) {
  return encoded(entry);
}

XraEntry raw_entry(std::string_view label, std::uint32_t file_id, std::uint64_t offset,
                   std::uint32_t size, std::uint32_t comp_size, std::uint8_t flags) {
  XraEntry entry{};
  entry.namespace_ = ns_field(label);
  entry.file_id = file_id;
  entry.offset = offset;
  entry.size = size;
  entry.comp_size = comp_size;
  entry.flags = flags;
  return entry;
}

XraAssembly XraAssembly::standard(ByteVec metadata, std::vector<XraEntry> index) {
  XraAssembly a;
  // Both sizes are read before the vectors are moved from. With 100 bytes of metadata after the
  // 24-byte header, the index starts at 124.
  a.header.entry_count = static_cast<std::uint32_t>(index.size());
  a.header.metadata_size = static_cast<std::uint32_t>(metadata.size());
  a.header.index_offset = quellmark_dat::XraHeader::kSize + metadata.size();
  a.metadata_at = quellmark_dat::XraHeader::kSize;
  a.index_at = a.header.index_offset;
  a.metadata = std::move(metadata);
  a.index = std::move(index);
  return a;
}

std::uint64_t XraAssembly::end() const {
  std::uint64_t end = quellmark_dat::XraHeader::kSize;
  end = std::max(end, metadata_at + metadata.size());
  // The position of the record after the last one doubles as the length of the index. Taking
  // maxima lets the parts lie in any order; file_len plays no part.
  end = std::max(end, index_at + quellmark_dat::records::index_record_at(index.size()));
  for (const auto& p : payloads)
    end = std::max(end, p.offset + p.bytes.size());
  return end;
}

std::uint64_t XraAssembly::add_payload(std::size_t entry, ByteVec bytes) {
  // Must be computed before the payload is stored, or the new bytes would count towards their own
  // offset. Index records appended after this call could overlap the payload.
  const std::uint64_t offset = end();
  // An entry number outside the index throws here, before any payload is stored. The record's size
  // field is left to the caller.
  index.at(entry).offset = offset;
  index.at(entry).comp_size = static_cast<std::uint32_t>(bytes.size());
  payloads.push_back(Payload{offset, std::move(bytes)});
  return offset;
}

ByteVec XraAssembly::bytes() const {
  ByteVec image;
  // Where parts overlap, the later one wins: header, metadata, index records, then payloads in the
  // order they were added.
  place(image, 0, encode_header(header));
  place(image, metadata_at, metadata);
  for (std::size_t i = 0; i < index.size(); ++i) {
    place(image, index_at + quellmark_dat::records::index_record_at(i), encode_entry(index[i]));
  }
  for (const auto& p : payloads)
    place(image, p.offset, p.bytes);
  // Applied last, so that a short length can truncate parts already placed.
  if (file_len) image.resize(static_cast<std::size_t>(*file_len));
  return image;
}

ByteVec archive_with_ids(std::string_view label, std::span<const std::uint32_t> ids) {
  const RawNamespaceRecord record{ns_field(label), 0, static_cast<std::uint32_t>(ids.size())};
  std::vector<XraEntry> index;
  // Offset 0 is a placeholder that add_payload replaces below; size and comp_size are both 4
  // because the contents are stored uncompressed.
  for (std::uint32_t id : ids)
    index.push_back(raw_entry(label, id, 0, 4, 4));
  XraAssembly a = XraAssembly::standard(encode_namespace_block({&record, 1}), std::move(index));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ByteVec contents;
    put_u32(contents, ids[i]);
    a.add_payload(i, std::move(contents));
  }
  return a.bytes();
}

ByteVec zstd_frame(std::span<const std::uint8_t> data, int level) {
  ByteVec out(ZSTD_compressBound(data.size()));
  const std::size_t result = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  return check_zstd(std::move(out), result);
}

ByteVec zstd_frame_without_size(std::span<const std::uint8_t> data, int level) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level);
  // The one-shot call below knows the input length and would otherwise record it in the frame
  // header.
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, 0);
  ByteVec out(ZSTD_compressBound(data.size()));
  const std::size_t result = ZSTD_compress2(ctx, out.data(), out.size(), data.data(), data.size());
  // Freed before the check, which may throw; the result is a plain number that outlives the
  // context.
  ZSTD_freeCCtx(ctx);
  return check_zstd(std::move(out), result);
}

ByteVec zstd_frame_with_window(std::span<const std::uint8_t> data, unsigned window_log) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, static_cast<int>(window_log));
  // Given as a stream of unknown length, so that zstd keeps the window
  // instead of fitting it to the data.
  ByteVec out(ZSTD_compressBound(data.size()) + 64);
  ZSTD_outBuffer to{out.data(), out.size(), 0};
  ZSTD_inBuffer from{data.data(), data.size(), 0};
  std::size_t result = ZSTD_compressStream2(ctx, &to, &from, ZSTD_e_continue);
  // Ending in a separate call is what keeps the total length unknown when compression begins.
  if (!ZSTD_isError(result)) result = ZSTD_compressStream2(ctx, &to, &from, ZSTD_e_end);
  ZSTD_freeCCtx(ctx);
  if (ZSTD_isError(result)) return check_zstd(std::move(out), result);
  // Zero means the frame is complete and flushed; a positive value means output is still waiting
  // for room in the buffer.
  if (result != 0) throw std::runtime_error("zstd frame not finished");
  // The streaming result is not a byte count, so the frame's length comes from the output
  // position.
  out.resize(to.pos);
  return out;
}

ByteVec zstd_frames(std::span<const ByteVec> parts, int level) {
  ByteVec out;
  for (const ByteVec& part : parts) {
    // An empty part still contributes a frame of its own, whereas an empty list of parts gives no
    // bytes.
    const ByteVec frame = zstd_frame(part, level);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

ByteVec to_bytes(std::string_view text) {
  return ByteVec(text.begin(), text.end());
}

std::expected<std::uint64_t, quellmark_dat::IoError> ScriptedSource::len_compat() const {
  // Counted before the fault check, so failed calls are included. The counters sit behind a shared
  // pointer, which lets this const method update them.
  ++counts_->len_calls;
  if (len_fault) return std::unexpected(*len_fault);
  return inner_.len_compat();
}

std::expected<void, quellmark_dat::IoError>
ScriptedSource::read_exact_at_compat(std::span<std::uint8_t> buffer, std::uint64_t offset) const {
  ++counts_->read_calls;
  counts_->reads.emplace_back(offset, buffer.size());
  if (read_fault) {
    // The callback decides for each read from its offset and size; returning no error lets the
    // read go on to the in-memory bytes.
    if (auto fault = read_fault(offset, buffer.size())) return std::unexpected(*fault);
  }
  return inner_.read_exact_at_compat(buffer, offset);
}

} // namespace posecat_test
