/*
 * Checks whether text fits in one manifest field and formats tab-separated manifest lines.
 * manifest_line does no checking itself, so a label or input that fails manifest_field_problem
 * would give a line that reads back differently.
 */
#include "manifest_format.hpp"

#include <fmt/format.h>

namespace xra {

std::string manifest_field_problem(std::string_view text) {
  if (text.empty()) return "it is empty";
  // A field that starts with '#' starts a comment instead.
  if (text.front() == '#') return "it starts with '#'";
  for (char c : text) {
    if (is_manifest_separator(c) || c == '\n') {
      return fmt::format("it holds the separator byte 0x{:02X}", static_cast<unsigned char>(c));
    }
  }
  return {};
}

std::string manifest_line(std::string_view label, std::uint32_t file_id, std::string_view input,
                          bool compressed, bool fallback, std::uint32_t type_id) {
  // File id 7 and type 16 become 0x00000007 and type=0x10.
  return fmt::format("{}\t0x{:08X}\t{}\t{}\t{}\ttype=0x{:X}\n", label, file_id, input,
                     compressed ? "yes" : "no", fallback ? "yes" : "no", type_id);
}

} // namespace xra
