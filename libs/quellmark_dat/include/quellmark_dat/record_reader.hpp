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
  // All the bytes, from their start.
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
  // Bytes left from the position; 0 past the end.
  std::size_t remaining() const noexcept {
    return position_ >= bytes_.size() ? 0 : bytes_.size() - static_cast<std::size_t>(position_);
  }

  // Inline, as are read_bytes and align_to: a table of many short strings
  // reads a length and its bytes for every one of them.
  std::expected<std::uint8_t, BinReadError> read_u8() noexcept { return read_le<std::uint8_t>(); }
  std::expected<std::uint16_t, BinReadError> read_u16() noexcept { // little-endian
    return read_le<std::uint16_t>();
  }
  std::expected<std::uint32_t, BinReadError> read_u32() noexcept { // little-endian
    return read_le<std::uint32_t>();
  }
  std::expected<std::uint64_t, BinReadError> read_u64() noexcept { // little-endian
    return read_le<std::uint64_t>();
  }

  // A view of the next `count` bytes, advancing past them.
  std::expected<std::span<const std::uint8_t>, BinReadError>
  read_bytes(std::size_t count) noexcept {
    if (count > remaining()) return std::unexpected(end_of_bytes());
    const auto view = bytes_.subspan(static_cast<std::size_t>(position_), count);
    position_ += count;
    return view;
  }

  // Copies exactly out.size() bytes.
  std::expected<void, BinReadError> read_into(std::span<std::uint8_t> out) noexcept;

  // Moves past `count` bytes that must be present.
  std::expected<void, BinReadError> skip(std::size_t count) noexcept;

  // Moves to the next multiple of `alignment` counted from the start; never
  // fails, even past the end.
  void align_to(std::uint64_t alignment) noexcept {
    const std::uint64_t rest = position_ % alignment;
    if (rest != 0) position_ += alignment - rest;
  }

private:
  template <class T> std::expected<T, BinReadError> read_le() noexcept {
    if (sizeof(T) > remaining()) return std::unexpected(end_of_bytes());
    const std::uint8_t* const p = bytes_.data() + position_;
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      value = static_cast<T>(value | (static_cast<T>(p[i]) << (8 * i)));
    position_ += sizeof(T);
    return value;
  }

  // The error of a read past the end, made out of line.
  [[gnu::cold]] static BinReadError end_of_bytes() noexcept;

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
