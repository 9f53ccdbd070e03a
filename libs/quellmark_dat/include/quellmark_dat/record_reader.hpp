#pragma once

#include "quellmark_dat/bin_read_error.hpp"

#include <cstdint>
#include <expected>
#include <source_location>
#include <span>
#include <string_view>

namespace quellmark_dat {

// A bounds-checked little-endian cursor over bytes. A failed read leaves the
// position unchanged. The position may move past the end (padding); reads
// from there fail with an unexpected end of data.
class RecordReader {
public:
  // Reads `bytes` from their start.
  explicit RecordReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  // Offset of the next read.
  std::uint64_t position() const noexcept { return position_; }
  // Moves to `position`, which may lie past the end.
  void set_position(std::uint64_t position) noexcept { position_ = position; }
  // Length of the bytes.
  std::size_t size() const noexcept { return bytes_.size(); }
  // Bytes left from the position; 0 past the end.
  std::size_t remaining() const noexcept {
    return position_ >= bytes_.size() ? 0 : bytes_.size() - static_cast<std::size_t>(position_);
  }

  std::expected<std::uint8_t, BinReadError> read_u8() noexcept;   // one byte
  std::expected<std::uint16_t, BinReadError> read_u16() noexcept; // little-endian
  std::expected<std::uint32_t, BinReadError> read_u32() noexcept; // little-endian
  std::expected<std::uint64_t, BinReadError> read_u64() noexcept; // little-endian

  // A view of the next `count` bytes, advancing past them.
  std::expected<std::span<const std::uint8_t>, BinReadError> read_bytes(std::size_t count) noexcept;

  // Copies exactly out.size() bytes.
  std::expected<void, BinReadError> read_into(std::span<std::uint8_t> out) noexcept;

  // Moves past `count` bytes that must be present.
  std::expected<void, BinReadError> skip(std::size_t count) noexcept;

  // Moves to the next multiple of `alignment` counted from the start; never
  // fails, even past the end.
  void align_to(std::uint64_t alignment) noexcept;

private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

// Attaches the field frame to a failed result:
//   auto id = with_field(r.read_u32(), "id", "ChatPoseTable");
template <class T>
std::expected<T, BinReadError>
with_field(std::expected<T, BinReadError> result, std::string_view field, std::string_view record,
           std::source_location location = std::source_location::current()) {
  if (!result) result.error().with_field(field, record, location);
  return result;
}

} // namespace quellmark_dat
