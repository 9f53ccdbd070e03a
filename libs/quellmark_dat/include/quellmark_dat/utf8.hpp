#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quellmark_dat {

// Why a byte string is not valid UTF-8.
struct Utf8Error {
  // Length of the valid text before the error.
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

// At most this many bytes come out of writing `size` bytes lossily.
constexpr std::size_t utf8_lossy_size_bound(std::size_t size) noexcept {
  return 3 * size;
}

// Writes `bytes` as UTF-8 text to `out`, each maximal invalid subpart (and an
// incomplete sequence at the end) replaced by U+FFFD; `out` has room for
// utf8_lossy_size_bound(bytes.size()). Returns the end of what was written.
char* write_utf8_lossy(std::string_view bytes, char* out) noexcept;

// `bytes` as UTF-8 text, each maximal invalid subpart replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The code point at `text[i]` of valid UTF-8 text; moves `i` past it.
char32_t next_code_point(std::string_view text, std::size_t& i) noexcept;

// Writes a code point (at most U+10FFFF) as UTF-8 (1 to 4 bytes) to `out`;
// returns the end of what was written.
char* write_utf8(char32_t cp, char* out) noexcept;

// Appends a code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t cp);

} // namespace quellmark_dat
