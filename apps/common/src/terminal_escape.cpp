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
    } else if (const auto control = invisible_control_at(text.substr(i)); control.length != 0) {
      append_code_point_escape(out, control.code_point);
      i += control.length;
    } else {
      out += text[i];
      ++i;
    }
  }
}

} // namespace

InvisibleControl invisible_control_at(std::string_view text) noexcept {
  const auto at = [&](std::size_t k) {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
  };
  // U+0080 to U+009F: C2 80 to C2 9F.
  if (at(0) == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) return {at(1), 2};
  // U+202A to U+202E: E2 80 AA to E2 80 AE.
  if (at(0) == 0xE2 && at(1) == 0x80 && at(2) >= 0xAA && at(2) <= 0xAE) {
    return {0x2000 + (at(2) - 0x80), 3};
  }
  // U+2066 to U+2069: E2 81 A6 to E2 81 A9.
  if (at(0) == 0xE2 && at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9) {
    return {0x2040 + (at(2) - 0x80), 3};
  }
  return {};
}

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
