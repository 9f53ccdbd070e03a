/*
 * Turns a flags byte into readable text, names first and leftover bits in hexadecimal.
 */
#include "tool_common/entry_text.hpp"

#include "quellmark_dat/archive.hpp"

#include <fmt/format.h>

namespace tool_common {

using quellmark_dat::XraEntry;

// The header spells these bits as plain numbers; the build stops if they drift from the archive's
// own.
static_assert(kNamedFlags == (XraEntry::kCompressed | XraEntry::kFallback));

std::string flag_names(std::uint8_t flags) {
  std::string text;
  const auto add = [&](std::string_view part) {
    if (!text.empty()) text += ',';
    text += part;
  };
  if ((flags & XraEntry::kCompressed) != 0) add("compressed");
  if ((flags & XraEntry::kFallback) != 0) add("fallback");
  // The unnamed bits share one number: 0x07 gives "compressed,fallback,0x02".
  if (const auto other = flags & ~kNamedFlags; other != 0) add(fmt::format("0x{:02X}", other));
  return text.empty() ? "-" : text;
}

} // namespace tool_common
