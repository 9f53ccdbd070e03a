#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace xra {

// Bytes that separate the fields of a manifest line (a line feed ends it).
constexpr bool is_manifest_separator(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\r';
}

// A line holding only this field turns escapes on for the lines after it.
// Before escapes existed such a line was an error (too few fields), so no
// manifest that packed then reads differently now.
inline constexpr std::string_view kManifestEscapes = "\\escapes";

// A line of this field and a label declares the namespace even when no
// entry names it, so an empty namespace survives extract and pack. Such a
// two-field line was an error before (too few fields).
inline constexpr std::string_view kManifestNamespace = "\\namespace";

// Fields of a line: runs of non-separator bytes. A field starting with '#'
// begins a comment that runs to the end of the line.
std::vector<std::string_view> split_manifest_fields(std::string_view line);

// Whether `text` is written as a field byte for byte, with escapes off: it
// is not empty, holds no separator or line feed and does not start with
// '#'.
bool is_plain_manifest_field(std::string_view text);

// `text` as a namespace or input field with escapes on: a backslash is
// written "\\", a space "\s", a tab "\t", a carriage return "\r", a line
// feed "\n" and a leading '#' "\#"; every other byte as it is.
std::string escape_manifest_field(std::string_view text);

// The text of a namespace or input field with escapes on; the reason when
// a backslash starts no escape.
std::expected<std::string, std::string> unescape_manifest_field(std::string_view field);

// One manifest line (with its line feed) for an entry whose input file is
// `input`, relative to the manifest; with `escaped`, the label and input
// are escaped.
std::string manifest_line(std::string_view label, std::uint32_t file_id, std::string_view input,
                          bool compressed, bool fallback, std::uint32_t type_id, bool escaped);

} // namespace xra
