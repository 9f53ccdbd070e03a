#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quellmark_content {

// The first eight bytes of a text as a big-endian number (zero-padded):
// ordering these agrees with the byte-wise order of the texts, and settles
// most comparisons without touching the text.
inline std::uint64_t text_prefix(std::string_view text) noexcept {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    prefix = (prefix << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  }
  return prefix;
}

} // namespace quellmark_content
