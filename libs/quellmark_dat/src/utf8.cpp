#include "quellmark_dat/utf8.hpp"

#include <cstdint>
#include <fmt/format.h>

namespace quellmark_dat {

namespace {

// Outcome of decoding one sequence at the start of `bytes`.
struct Step {
  std::size_t length;                     // bytes consumed when valid
  std::optional<std::size_t> invalid_len; // set when invalid (maximal subpart)
  bool incomplete = false;                // input ended inside the sequence
};

bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) { return b >= lo && b <= hi; }

Step step(const std::uint8_t* p, std::size_t n) {
  const std::uint8_t b0 = p[0];
  if (b0 < 0x80) return {1, std::nullopt};
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF; // range of the second byte
  if (in(b0, 0xC2, 0xDF)) {
    need = 2;
  } else if (b0 == 0xE0) {
    need = 3, lo = 0xA0;
  } else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) {
    need = 3;
  } else if (b0 == 0xED) {
    need = 3, hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 4, lo = 0x90;
  } else if (in(b0, 0xF1, 0xF3)) {
    need = 4;
  } else if (b0 == 0xF4) {
    need = 4, hi = 0x8F;
  } else {
    return {0, 1};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= n) return {0, std::nullopt, true};
    const bool ok = i == 1 ? in(p[i], lo, hi) : in(p[i], 0x80, 0xBF);
    if (!ok) return {0, i};
  }
  return {need, std::nullopt};
}

} // namespace

std::string Utf8Error::to_string() const {
  if (error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Error> validate_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const Step s = step(p + i, n - i);
    if (s.incomplete) return Utf8Error{i, std::nullopt};
    if (s.invalid_len) return Utf8Error{i, s.invalid_len};
    i += s.length;
  }
  return std::nullopt;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const Step s = step(p + i, n - i);
    if (s.incomplete) {
      out += "\xEF\xBF\xBD";
      break;
    }
    if (s.invalid_len) {
      out += "\xEF\xBF\xBD";
      i += *s.invalid_len;
      continue;
    }
    out.append(bytes.data() + i, s.length);
    i += s.length;
  }
  return out;
}

} // namespace quellmark_dat
