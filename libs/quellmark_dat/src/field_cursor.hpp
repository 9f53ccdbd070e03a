#pragma once

// A cursor that reads a record's fields in a row and is checked once at the
// end: the first failure sticks, later reads do nothing, and the error keeps
// the frame of the field that failed.

#include "quellmark_dat/bin_read_error.hpp"
#include "quellmark_dat/record_reader.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>
#include <type_traits>

namespace quellmark_dat {

class FieldCursor {
public:
  explicit FieldCursor(std::span<const std::uint8_t> bytes) noexcept : reader_(bytes) {}

  // Reads one little-endian integer or byte array into `out`, unless an
  // earlier read failed.
  template <class T>
  void read(T& out, std::string_view field, std::string_view record,
            std::source_location location = std::source_location::current()) {
    if (error_) return;
    auto done = read_value(out);
    if (!done) error_ = std::move(done.error().with_field(field, record, location));
  }

  // Success, or the first failure with its field frame.
  std::expected<void, BinReadError> finish() {
    if (error_) return std::unexpected(std::move(*error_));
    return {};
  }

private:
  template <class T> std::expected<void, BinReadError> read_value(T& out) noexcept {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      return assign(out, reader_.read_u8());
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
      return assign(out, reader_.read_u32());
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
      return assign(out, reader_.read_u64());
    } else {
      static_assert(std::is_same_v<T, std::array<std::uint8_t, std::tuple_size_v<T>>>,
                    "fields are little-endian integers or byte arrays");
      return reader_.read_into(out);
    }
  }

  template <class T, class R>
  static std::expected<void, BinReadError> assign(T& out, std::expected<R, BinReadError> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    out = *value;
    return {};
  }

  RecordReader reader_;
  std::optional<BinReadError> error_;
};

} // namespace quellmark_dat
