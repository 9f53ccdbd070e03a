/*
 * Builds the text from left to right, known names first and leftover bits last as a single number.
 */
#include "entry_flags.hpp"

#include "quellmark_dat/archive.hpp"

#include <fmt/format.h>

namespace xra {

using quellmark_dat::XraEntry;

std::string flag_text(std::uint8_t flags) {
  std::string text;
  const auto add = [&](std::string_view part) {
    if (!text.empty()) text += ',';
    text += part;
  };
  if ((flags & XraEntry::kCompressed) != 0) add("compressed");
  if ((flags & XraEntry::kFallback) != 0) add("fallback");
  // The complement is a wider int, but masking with flags keeps the result within one byte, so two
  // digits are enough.
  if (const auto other = flags & ~(XraEntry::kCompressed | XraEntry::kFallback); other != 0) {
    add(fmt::format("0x{:02X}", other));
  }
  return text.empty() ? "-" : text;
}

} // namespace xra
