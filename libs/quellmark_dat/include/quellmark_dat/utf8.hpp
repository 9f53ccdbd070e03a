#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quellmark_dat {

// Why a byte string is not valid UTF-8.
struct Utf8Error {
  std::size_t valid_up_to;
  // Length of the invalid sequence (its maximal subpart, 1 to 3), or
  // nothing when the input ends inside a sequence.
  std::optional<std::size_t> error_len;

  // "invalid utf-8 sequence of {} bytes from index {}" or
  // "incomplete utf-8 byte sequence from index {}".
  std::string to_string() const;
};

// The first UTF-8 error in `bytes`, or nothing when they are valid.
std::optional<Utf8Error> validate_utf8(std::string_view bytes) noexcept;

// `bytes` as UTF-8 text, each maximal invalid subpart replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

} // namespace quellmark_dat
