/*
 * Reads a string stored as a byte count of one, two or four bytes followed by that many bytes,
 * which decode_whatwg turns into UTF-8.
 */
#include "quellmark_dat/utils.hpp"

#include "quellmark_dat/text_decode.hpp"

namespace quellmark_dat {

namespace {

std::expected<std::uint64_t, BinReadError> read_length(RecordReader& reader,
                                                       std::size_t length_size) {
  switch (length_size) {
  case 1:
    return reader.read_u8();
  case 2:
    return reader.read_u16();
  // Just size 4 arrives here, because read_pstring rejects other sizes before calling.
  default:
    return reader.read_u32();
  }
}

} // namespace

std::expected<std::string, BinReadError> read_pstring(RecordReader& reader,
                                                      std::size_t length_size) {
  const std::uint64_t start = reader.position();
  if (length_size != 1 && length_size != 2 && length_size != 4) {
    return std::unexpected(BinReadError::assertion("Unsupported PString length size", start));
  }
  auto length = read_length(reader, length_size);
  if (!length) return std::unexpected(std::move(length.error()));
  if (*length == 0) return std::string();
  auto bytes = reader.read_bytes(static_cast<std::size_t>(*length));
  if (!bytes) {
    // Goes back before the length too, so a failed body read leaves the reader where the string
    // began.
    reader.set_position(start);
    return std::unexpected(std::move(bytes.error()));
  }
  return decode_whatwg(*bytes);
}

} // namespace quellmark_dat
