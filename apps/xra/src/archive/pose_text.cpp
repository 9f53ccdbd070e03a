/*
 * Converts between the bytes of a text value and one field on a line. render_pose_field picks a
 * form from the bytes: plain for ASCII, "\B" for a UTF-8 byte order mark, escapes without a marker
 * for a UTF-16 one, and "\W" for the rest, taken as windows-1252. parse_pose_field reads the
 * marker first and decodes what follows under it, while a "\xHH" escape gives the same raw byte in
 * every form.
 */
#include "archive/pose_text.hpp"
#include "base/text.hpp"

#include "quellmark_dat/text_decode.hpp"
#include "quellmark_dat/utf8.hpp"

#include <array>
#include <cstdint>
#include <fmt/format.h>
#include <optional>

namespace xra {

namespace {

// An ASCII byte as field text: escapes for the bytes that would end a field
// or a line, or that are invisible.
void append_ascii(std::string& out, std::uint8_t byte) {
  switch (byte) {
  case '\\':
    // Doubling also keeps data that begins with a backslash and "B" or "W" from being read as a
    // form marker.
    out += "\\\\";
    return;
  case '\t':
    out += "\\t";
    return;
  case '\n':
    out += "\\n";
    return;
  case '\r':
    out += "\\r";
    return;
  default:
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02X}", byte);
    } else {
      out += static_cast<char>(byte);
    }
  }
}

void append_raw(std::string& out, std::uint8_t byte) {
  out += fmt::format("\\x{:02X}", byte);
}

bool is_ascii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<std::uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

} // namespace

std::expected<ParsedField, std::string> parse_pose_field(std::string_view text) {
  enum class Form { Plain, Bom, Cp1252 } form = Form::Plain;
  ParsedField out;
  std::size_t i = 0;
  if (text.starts_with("\\B")) {
    form = Form::Bom;
    out.bytes = "\xEF\xBB\xBF";
    i = 2;
  } else if (text.starts_with("\\W")) {
    form = Form::Cp1252;
    i = 2;
  }
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 == text.size()) return std::unexpected(std::string("a lone \\ ends the field"));
      const char e = text[i + 1];
      switch (e) {
      case '\\':
        out.bytes += '\\';
        break;
      case 't':
        out.bytes += '\t';
        break;
      case 'n':
        out.bytes += '\n';
        break;
      case 'r':
        out.bytes += '\r';
        break;
      case 'x': {
        // -1 stands for a missing digit, so a field that ends early fails like one with a wrong
        // digit. "\x41" gives 4 * 16 + 1 = 65, the byte of "A".
        const int hi = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
        const int lo = i + 3 < text.size() ? hex_digit_value(text[i + 3]) : -1;
        if (hi < 0 || lo < 0) {
          return std::unexpected(std::string("\\x must be followed by two hexadecimal digits"));
        }
        out.bytes += static_cast<char>(hi * 16 + lo);
        // This escape is four characters long, so it skips the step of two below.
        i += 4;
        continue;
      }
      // A marker at the start was consumed before the loop, so one met here is out of place, even
      // right after the first.
      case 'B':
      case 'W':
        return std::unexpected(fmt::format("\\{} is only allowed at the start of a field", e));
      default:
        return std::unexpected(
            fmt::format("unknown escape \\{} (use \\\\ for a backslash)", std::string(1, e)));
      }
      i += 2;
      continue;
    }
    if (form != Form::Cp1252) {
      // Without a marker nothing says how non-ASCII text is encoded, so its bytes are copied and
      // flagged for the caller. Escaped bytes do not set the flag.
      if (static_cast<std::uint8_t>(c) >= 0x80 && form == Form::Plain)
        out.unmarked_non_ascii = true;
      out.bytes += c;
      ++i;
      continue;
    }
    // next_code_point moves i past the whole character, so "€" takes three bytes of text and gives
    // the single byte 0x80.
    const char32_t cp = quellmark_dat::next_code_point(text, i);
    const auto byte = quellmark_dat::windows1252_byte(cp);
    if (!byte) {
      return std::unexpected(fmt::format("character U+{:04X} has no windows-1252 byte",
                                         static_cast<std::uint32_t>(cp)));
    }
    out.bytes += static_cast<char>(*byte);
  }
  return out;
}

std::string render_pose_field(std::string_view bytes) {
  std::string out;
  const auto u8 = [](char c) { return static_cast<std::uint8_t>(c); };
  if (is_ascii(bytes)) {
    for (char c : bytes)
      append_ascii(out, u8(c));
    return out;
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    // Readers decode the rest as UTF-8: show it so, raw bytes where invalid.
    out = "\\B";
    std::string_view rest = bytes.substr(3);
    while (!rest.empty()) {
      const auto bad = quellmark_dat::validate_utf8(rest);
      const std::size_t valid = bad ? bad->valid_up_to : rest.size();
      for (std::size_t i = 0; i < valid;) {
        const std::size_t start = i;
        const char32_t cp = quellmark_dat::next_code_point(rest, i);
        // C1 controls are invisible; keep them as raw bytes.
        if (cp < 0x80) {
          append_ascii(out, u8(rest[start]));
        } else if (cp < 0xA0) {
          // U+0085 is stored as C2 85 and comes out as "\xC2\x85".
          for (std::size_t k = start; k < i; ++k)
            append_raw(out, u8(rest[k]));
        } else {
          out.append(rest.substr(start, i - start));
        }
      }
      if (!bad) break;
      // No error length means the text stops inside a character, so all that is left is escaped.
      // Otherwise only the bad bytes are, and the loop checks again after them.
      const std::size_t invalid = bad->error_len.value_or(rest.size() - valid);
      for (std::size_t k = valid; k < valid + invalid; ++k)
        append_raw(out, u8(rest[k]));
      rest.remove_prefix(valid + invalid);
    }
    return out;
  }
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    // UTF-16 text has no readable form here: every byte outside printable
    // ASCII as an escape.
    for (char c : bytes) {
      // FF FE followed by "A" and a zero byte gives "\xFF\xFEA\x00", which parses back in the
      // plain form.
      if (u8(c) >= 0x80) {
        append_raw(out, u8(c));
      } else {
        append_ascii(out, u8(c));
      }
    }
    return out;
  }
  out = "\\W";
  for (char c : bytes) {
    // 0x80 becomes "€" and 0xE9 "é", while 0x81 has no character and is escaped.
    const char32_t cp = quellmark_dat::windows1252_code_point(u8(c));
    if (cp < 0x80) {
      append_ascii(out, u8(c));
    } else if (cp < 0xA0) {
      append_raw(out, u8(c)); // the five unassigned bytes
    } else {
      quellmark_dat::append_utf8(out, cp);
    }
  }
  return out;
}

} // namespace xra
