#include "quellmark_dat/record_reader.hpp"

#include <cstring>

namespace quellmark_dat {

namespace {

template <class T> std::expected<T, BinReadError> read_le(RecordReader& reader) noexcept {
  auto bytes = reader.read_bytes(sizeof(T));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value = static_cast<T>(value | (static_cast<T>((*bytes)[i]) << (8 * i)));
  }
  return value;
}

} // namespace

std::expected<std::uint8_t, BinReadError> RecordReader::read_u8() noexcept {
  return read_le<std::uint8_t>(*this);
}
std::expected<std::uint16_t, BinReadError> RecordReader::read_u16() noexcept {
  return read_le<std::uint16_t>(*this);
}
std::expected<std::uint32_t, BinReadError> RecordReader::read_u32() noexcept {
  return read_le<std::uint32_t>(*this);
}
std::expected<std::uint64_t, BinReadError> RecordReader::read_u64() noexcept {
  return read_le<std::uint64_t>(*this);
}

std::expected<std::span<const std::uint8_t>, BinReadError>
RecordReader::read_bytes(std::size_t count) noexcept {
  if (count > remaining()) return std::unexpected(BinReadError::unexpected_eof());
  auto view = bytes_.subspan(static_cast<std::size_t>(position_), count);
  position_ += count;
  return view;
}

std::expected<void, BinReadError> RecordReader::read_into(std::span<std::uint8_t> out) noexcept {
  auto bytes = read_bytes(out.size());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!out.empty()) std::memcpy(out.data(), bytes->data(), out.size());
  return {};
}

std::expected<void, BinReadError> RecordReader::skip(std::size_t count) noexcept {
  auto bytes = read_bytes(count);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return {};
}

void RecordReader::align_to(std::uint64_t alignment) noexcept {
  const std::uint64_t rest = position_ % alignment;
  if (rest != 0) position_ += alignment - rest;
}

} // namespace quellmark_dat
