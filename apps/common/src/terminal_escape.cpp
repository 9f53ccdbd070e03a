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
  // Four digits where they suffice, as in C; eight past the first plane.
  const bool wide = code_point > 0xFFFF;
  out += wide ? "\\U" : "\\u";
  for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4)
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
  // Code points that draw nothing or move text: C1 controls, the
  // default-ignorable ones (soft hyphen, zero-width space, direction marks,
  // embeddings, overrides and isolates, invisible operators, fillers, the
  // byte order mark) and the line and paragraph separators. The joiners,
  // variation selectors and tag letters that build an emoji sequence stay
  // text, or every such emoji would print as escapes.
  struct Range {
    std::uint32_t first;
    std::uint32_t last;
  };
  static constexpr Range kInvisible[] = {
      {0x0080, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},
      {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200B},
      {0x200E, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
      {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0000, 0xE001F}, {0xE0080, 0xE00FF}, {0xE01F0, 0xE0FFF},
  };
  const auto at = [&](std::size_t k) {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
  };
  const auto follows = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
  // Decoded only where it is well formed; anything else is not one of them.
  std::uint32_t code_point = 0;
  std::size_t length = 0;
  const unsigned lead = at(0);
  if (lead >= 0xC2 && lead <= 0xDF && follows(1)) {
    code_point = ((lead & 0x1Fu) << 6) | (at(1) & 0x3Fu);
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF && follows(1) && follows(2)) {
    code_point = ((lead & 0x0Fu) << 12) | ((at(1) & 0x3Fu) << 6) | (at(2) & 0x3Fu);
    length = 3;
    if (code_point < 0x800 || (code_point >= 0xD800 && code_point <= 0xDFFF)) return {};
  } else if (lead >= 0xF0 && lead <= 0xF4 && follows(1) && follows(2) && follows(3)) {
    code_point =
        ((lead & 0x07u) << 18) | ((at(1) & 0x3Fu) << 12) | ((at(2) & 0x3Fu) << 6) | (at(3) & 0x3Fu);
    length = 4;
    if (code_point < 0x10000 || code_point > 0x10FFFF) return {};
  } else {
    return {};
  }
  for (const Range& range : kInvisible) {
    if (code_point >= range.first && code_point <= range.last) return {code_point, length};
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
