/*
 * Builds read_into and skip on top of read_bytes, so both take their failures from it.
 */
#include "quellmark_dat/record_reader.hpp"

#include <cstring>

namespace quellmark_dat {

BinReadError RecordReader::end_of_bytes() noexcept {
  return BinReadError::unexpected_eof();
}

std::expected<void, BinReadError> RecordReader::read_into(std::span<std::uint8_t> out) noexcept {
  auto bytes = read_bytes(out.size());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!out.empty()) std::memcpy(out.data(), bytes->data(), out.size());
  return {};
}

std::expected<void, BinReadError> RecordReader::skip(std::size_t count) noexcept {
  auto bytes = read_bytes(count);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return {};
}

} // namespace quellmark_dat
