/*
 * Reads and writes the fields of manifest lines. split_manifest_fields cuts the raw line, and
 * unescape_manifest_field works on a single field, so an escaped space does not end a field.
 * manifest_line goes the other way, escaping first if asked and then joining with tabs.
 */
#include "archive/manifest_format.hpp"

#include <fmt/format.h>

namespace xra {

std::vector<std::string_view> split_manifest_fields(std::string_view line) {
  // The fields are views into `line`, so its bytes must outlive them. Runs of separators give no
  // empty fields.
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    if (is_manifest_separator(line[i])) {
      ++i;
      continue;
    }
    // Tested only where a field starts: "a#b" is one field, while "a #b" gives just "a".
    if (line[i] == '#') break;
    const std::size_t start = i;
    while (i < line.size() && !is_manifest_separator(line[i]))
      ++i;
    fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool is_plain_manifest_field(std::string_view text) {
  if (text.empty() || text.front() == '#') return false;
  for (char c : text) {
    if (is_manifest_separator(c) || c == '\n') return false;
  }
  return true;
}

std::string escape_manifest_field(std::string_view text) {
  std::string field;
  field.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
    case '\\':
      field += "\\\\";
      break;
    case ' ':
      field += "\\s";
      break;
    case '\t':
      field += "\\t";
      break;
    case '\r':
      field += "\\r";
      break;
    case '\n':
      field += "\\n";
      break;
    case '#':
      // A later '#' cannot start a comment, so "#a#" becomes "\#a#".
      field += i == 0 ? "\\#" : "#";
      break;
    default:
      field += text[i];
    }
  }
  return field;
}

std::expected<std::string, std::string> unescape_manifest_field(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      text += field[i];
      continue;
    }
    // Steps onto the character after the backslash, and the loop's own ++i then passes it, so
    // "\\s" reads as a backslash and an "s", not as a space.
    if (++i == field.size()) return std::unexpected("it ends in a lone backslash");
    switch (field[i]) {
    case '\\':
      text += '\\';
      break;
    case 's':
      text += ' ';
      break;
    case 't':
      text += '\t';
      break;
    case 'r':
      text += '\r';
      break;
    case 'n':
      text += '\n';
      break;
    case '#':
      text += '#';
      break;
    default:
      return std::unexpected(fmt::format("'\\{}' is no escape (expected \\\\, \\s, \\t, \\r, "
                                         "\\n or \\#)",
                                         field.substr(i, 1)));
    }
  }
  return text;
}

std::string manifest_line(std::string_view label, std::uint32_t file_id, std::string_view input,
                          bool compressed, bool fallback, std::uint32_t type_id, bool escaped) {
  // With `escaped` off the text goes in as it is, so is_plain_manifest_field must hold for both
  // texts, or the line would split differently when read.
  const auto field = [&](std::string_view text) {
    return escaped ? escape_manifest_field(text) : std::string(text);
  };
  return fmt::format("{}\t0x{:08X}\t{}\t{}\t{}\ttype=0x{:X}\n", field(label), file_id, field(input),
                     compressed ? "yes" : "no", fallback ? "yes" : "no", type_id);
}

} // namespace xra
