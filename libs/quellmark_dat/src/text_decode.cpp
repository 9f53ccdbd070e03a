#include "quellmark_dat/text_decode.hpp"

#include "decoded_text.hpp"
#include "quellmark_dat/utf8.hpp"
#include "text_put.hpp"

#include <array>
#include <cstring>

namespace quellmark_dat {

namespace {

std::string_view as_chars(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Number of leading bytes below 0x80, eight at a time.
std::size_t ascii_prefix(std::span<const std::uint8_t> bytes) noexcept {
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < n && p[i] < 0x80)
    ++i;
  return i;
}

// Bytes 0x80 to 0x9F of windows-1252 as the WHATWG index maps them; the five
// bytes the legacy code page leaves undefined map to the C1 control of the
// same value. Bytes 0xA0 to 0xFF map to themselves.
constexpr std::array<std::uint16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char* decode_windows1252(std::span<const std::uint8_t> bytes, char* out) noexcept {
  const std::size_t ascii = ascii_prefix(bytes);
  out = put_text(out, as_chars(bytes.first(ascii)));
  for (std::size_t i = ascii; i < bytes.size(); ++i)
    out = write_utf8(windows1252_code_point(bytes[i]), out);
  return out;
}

char* decode_utf16(std::span<const std::uint8_t> bytes, bool big_endian, char* out) noexcept {
  const std::size_t n = bytes.size();
  std::uint32_t lead = 0; // pending lead surrogate, 0 when none
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    const std::uint32_t unit = big_endian ? (std::uint32_t{bytes[i]} << 8) | bytes[i + 1]
                                          : (std::uint32_t{bytes[i + 1]} << 8) | bytes[i];
    const bool is_lead = unit >= 0xD800 && unit <= 0xDBFF;
    const bool is_trail = unit >= 0xDC00 && unit <= 0xDFFF;
    if (lead != 0) {
      if (is_trail) {
        out = write_utf8(0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00), out);
        lead = 0;
        continue;
      }
      // The unpaired lead is an error; this unit is decoded on its own.
      out = put_text(out, kReplacement);
      lead = 0;
    }
    if (is_lead) {
      lead = unit;
    } else if (is_trail) {
      out = put_text(out, kReplacement);
    } else {
      out = write_utf8(unit, out);
    }
  }
  // A pending lead surrogate and an odd trailing byte end the input as one error.
  if (lead != 0 || i < n) out = put_text(out, kReplacement);
  return out;
}

bool has_utf8_mark(std::span<const std::uint8_t> bytes) noexcept {
  return bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
}

} // namespace

char32_t windows1252_code_point(std::uint8_t byte) noexcept {
  if (byte >= 0x80 && byte < 0xA0) return kWindows1252High[byte - 0x80];
  return byte;
}

std::optional<std::uint8_t> windows1252_byte(char32_t cp) noexcept {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<std::uint8_t>(cp);
  for (std::size_t i = 0; i < kWindows1252High.size(); ++i) {
    if (kWindows1252High[i] == cp) return static_cast<std::uint8_t>(0x80 + i);
  }
  return std::nullopt;
}

// Every case writes at most three bytes per input byte: a windows-1252 byte
// becomes at most 3, an invalid UTF-8 subpart of n bytes one 3-byte U+FFFD,
// and two UTF-16 bytes at most 3 (a pair of units 4 for 4 bytes), the mark's
// own bytes paying for a dangling end.
char* detail::decode_whatwg_to(std::span<const std::uint8_t> bytes, char* out) noexcept {
  if (has_utf8_mark(bytes)) return write_utf8_lossy(as_chars(bytes.subspan(3)), out);
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    return decode_utf16(bytes.subspan(2), false, out);
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    return decode_utf16(bytes.subspan(2), true, out);
  }
  return decode_windows1252(bytes, out);
}

std::optional<std::string_view> detail::decoded_view(std::span<const std::uint8_t> bytes) noexcept {
  // Every mark starts with a byte above 0x7F, so ASCII text has none.
  if (detail::is_ascii(bytes)) return as_chars(bytes);
  if (has_utf8_mark(bytes)) {
    const std::string_view rest = as_chars(bytes.subspan(3));
    if (!validate_utf8(rest)) return rest;
  }
  return std::nullopt;
}

std::string decode_whatwg(std::span<const std::uint8_t> bytes) {
  if (auto view = detail::decoded_view(bytes)) return std::string(*view);
  std::string out(detail::decoded_size_bound(bytes.size()), '\0');
  out.resize(static_cast<std::size_t>(detail::decode_whatwg_to(bytes, out.data()) - out.data()));
  return out;
}

} // namespace quellmark_dat
