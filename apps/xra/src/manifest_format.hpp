#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xra {

// Bytes that separate the fields of a manifest line (a line feed ends it).
constexpr bool is_manifest_separator(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\r';
}

// Why `text` cannot be written as one manifest field that pack reads back
// unchanged, or empty when it can.
std::string manifest_field_problem(std::string_view text);

// One manifest line (with its line feed) for an entry whose input file is
// `input`, relative to the manifest.
std::string manifest_line(std::string_view label, std::uint32_t file_id, std::string_view input,
                          bool compressed, bool fallback, std::uint32_t type_id);

} // namespace xra
