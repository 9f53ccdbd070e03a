/*
 * Checks, repairs and converts UTF-8. step classifies the sequence at one position, and
 * validate_utf8 and write_utf8_lossy both advance by it, so they agree on what is invalid and how
 * long each bad part is. next_code_point decodes without checks and needs text already known to be
 * valid.
 */
#include "quellmark_dat/utf8.hpp"
#include "text_put.hpp"

#include <cstdint>
#include <cstring>
#include <fmt/format.h>

namespace quellmark_dat {

namespace {

// Outcome of decoding one sequence at the start of `bytes`.
struct Step {
  std::size_t length;                     // bytes consumed when valid
  std::optional<std::size_t> invalid_len; // set when invalid (maximal subpart)
  bool incomplete = false;                // input ended inside the sequence
};

bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) {
  return b >= lo && b <= hi;
}

// Needs n of at least 1. The narrowed second-byte ranges reject overlong forms (E0, F0),
// surrogates (ED) and values above U+10FFFF (F4) at that byte: ED A0 80 fails at i = 1 and gives
// an invalid length of 1.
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
    // 80 to C1 and F5 to FF cannot start a sequence; one byte is dropped and the scan resumes at
    // the next.
    return {0, 1};
  }
  for (std::size_t i = 1; i < need; ++i) {
    // Bytes that are present are judged before the end is noticed: E2 28 is invalid, E2 82 is
    // incomplete.
    if (i >= n) return {0, std::nullopt, true};
    const bool ok = i == 1 ? in(p[i], lo, hi) : in(p[i], 0x80, 0xBF);
    // The offending byte is not counted, since it may start the next sequence: E2 82 41 gives 2,
    // and 41 is kept.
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

char* write_utf8_lossy(std::string_view bytes, char* out) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  std::size_t valid_from = 0; // start of the valid run not yet written
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const Step s = step(p + i, n - i);
    if (!s.incomplete && !s.invalid_len) {
      i += s.length;
      continue;
    }
    out = put_text(out, bytes.substr(valid_from, i - valid_from));
    out = put_text(out, kReplacement);
    // An incomplete sequence reaches the end of the input, so one replacement covers it and
    // nothing is left to write.
    if (s.incomplete) return out;
    i += *s.invalid_len;
    valid_from = i;
  }
  return put_text(out, bytes.substr(valid_from));
}

std::string to_utf8_lossy(std::string_view bytes) {
  if (!validate_utf8(bytes)) return std::string(bytes);
  std::string out(utf8_lossy_size_bound(bytes.size()), '\0');
  out.resize(static_cast<std::size_t>(write_utf8_lossy(bytes, out.data()) - out.data()));
  return out;
}

// `i` must stand on the first byte of a sequence; it is moved past that sequence.
char32_t next_code_point(std::string_view text, std::size_t& i) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // The shifted mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  char32_t cp = lead & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k)
    cp = (cp << 6) | (byte(i + k) & 0x3Fu);
  i += length;
  return cp;
}

// `out` needs room for up to four bytes, and surrogates are not rejected. U+20AC takes the third
// branch and becomes E2 82 AC.
char* write_utf8(char32_t cp, char* out) noexcept {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  char buffer[4];
  out.append(buffer, write_utf8(cp, buffer));
}

} // namespace quellmark_dat
