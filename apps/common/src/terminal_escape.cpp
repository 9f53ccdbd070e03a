#include "tool_common/terminal_escape.hpp"

#include "quellmark_dat/utf8.hpp"

#include <cstdint>

namespace tool_common {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void append_byte_escape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

void append_code_point_escape(std::string& out, std::uint32_t code_point) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out += kHex[(code_point >> shift) & 0xF];
}

// The code point of a C1 or bidirectional control starting at `text[i]`
// (valid UTF-8), or 0 when there is none.
std::uint32_t invisible_control_at(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
  };
  const unsigned lead = at(i);
  if (lead == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) return at(i + 1);
  if (lead == 0xE2 && at(i + 1) == 0x80 && at(i + 2) >= 0xAA && at(i + 2) <= 0xAE) {
    return 0x2000 + (at(i + 2) - 0x80);
  }
  if (lead == 0xE2 && at(i + 1) == 0x81 && at(i + 2) >= 0xA6 && at(i + 2) <= 0xA9) {
    return 0x2040 + (at(i + 2) - 0x80);
  }
  return 0;
}

// Escapes valid UTF-8 text.
void append_valid(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      append_byte_escape(out, byte);
      ++i;
    } else if (byte == '\\') {
      out += "\\\\";
      ++i;
    } else if (const std::uint32_t control = invisible_control_at(text, i); control != 0) {
      append_code_point_escape(out, control);
      i += control < 0x100 ? 2 : 3;
    } else {
      out += text[i];
      ++i;
    }
  }
}

} // namespace

bool needs_terminal_escape(std::string_view text) noexcept {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || byte == '\\') return true;
  }
  return false;
}

std::string escape_for_terminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto bad = quellmark_dat::validate_utf8(text);
    if (!bad) {
      append_valid(out, text);
      break;
    }
    append_valid(out, text.substr(0, bad->valid_up_to));
    const std::size_t invalid = bad->error_len.value_or(text.size() - bad->valid_up_to);
    for (std::size_t k = 0; k < invalid; ++k) {
      append_byte_escape(out, static_cast<unsigned char>(text[bad->valid_up_to + k]));
    }
    text.remove_prefix(bad->valid_up_to + invalid);
  }
  return out;
}

} // namespace tool_common
