#include "quellmark_dat/text_decode.hpp"

#include "quellmark_dat/utf8.hpp"

#include <array>
#include <cstring>
#include <string_view>

namespace quellmark_dat {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Number of leading bytes below 0x80, eight at a time.
std::size_t ascii_prefix(std::span<const std::uint8_t> bytes) {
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

std::size_t utf8_length(std::uint32_t cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

std::string decode_windows1252(std::span<const std::uint8_t> bytes) {
  const std::size_t ascii = ascii_prefix(bytes);
  if (ascii == bytes.size()) return std::string(as_chars(bytes));
  std::size_t size = ascii;
  for (std::size_t i = ascii; i < bytes.size(); ++i)
    size += utf8_length(windows1252_code_point(bytes[i]));
  std::string out;
  out.reserve(size);
  out.append(as_chars(bytes.first(ascii)));
  for (std::size_t i = ascii; i < bytes.size(); ++i)
    append_utf8(out, windows1252_code_point(bytes[i]));
  return out;
}

// Each maximal invalid subpart becomes one U+FFFD; an incomplete sequence at
// the end is one such subpart.
std::string decode_utf8(std::span<const std::uint8_t> bytes) {
  const std::string_view all = as_chars(bytes);
  auto first_error = validate_utf8(all);
  if (!first_error) return std::string(all);

  // Size the output exactly so the text is written once.
  std::size_t size = 0;
  std::string_view rest = all;
  for (auto error = first_error; error; error = validate_utf8(rest)) {
    size += error->valid_up_to + kReplacement.size();
    if (!error->error_len) {
      rest = {};
      break;
    }
    rest.remove_prefix(error->valid_up_to + *error->error_len);
  }
  size += rest.size();

  std::string out;
  out.reserve(size);
  rest = all;
  for (auto error = first_error; error; error = validate_utf8(rest)) {
    out.append(rest.substr(0, error->valid_up_to));
    out.append(kReplacement);
    if (!error->error_len) return out;
    rest.remove_prefix(error->valid_up_to + *error->error_len);
  }
  out.append(rest);
  return out;
}

std::string decode_utf16(std::span<const std::uint8_t> bytes, bool big_endian) {
  const std::size_t n = bytes.size();
  std::string out;
  // Every code unit yields at most 3 bytes, a surrogate pair 4 for two units,
  // and a dangling end one more U+FFFD.
  out.reserve(n / 2 * 3 + kReplacement.size());
  std::uint32_t lead = 0; // pending lead surrogate, 0 when none
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    const std::uint32_t unit = big_endian ? (std::uint32_t{bytes[i]} << 8) | bytes[i + 1]
                                          : (std::uint32_t{bytes[i + 1]} << 8) | bytes[i];
    const bool is_lead = unit >= 0xD800 && unit <= 0xDBFF;
    const bool is_trail = unit >= 0xDC00 && unit <= 0xDFFF;
    if (lead != 0) {
      if (is_trail) {
        append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        lead = 0;
        continue;
      }
      // The unpaired lead is an error; this unit is decoded on its own.
      out.append(kReplacement);
      lead = 0;
    }
    if (is_lead) {
      lead = unit;
    } else if (is_trail) {
      out.append(kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // A pending lead surrogate and an odd trailing byte end the input as one error.
  if (lead != 0 || i < n) out.append(kReplacement);
  return out;
}

} // namespace

char32_t windows1252_code_point(std::uint8_t byte) noexcept {
  if (byte >= 0x80 && byte < 0xA0) return kWindows1252High[byte - 0x80];
  return byte;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string decode_whatwg(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    return decode_utf8(bytes.subspan(3));
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    return decode_utf16(bytes.subspan(2), false);
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    return decode_utf16(bytes.subspan(2), true);
  }
  return decode_windows1252(bytes);
}

} // namespace quellmark_dat
