/*
 * Turns namespace labels and file ids into names on disk. namespace_directories cuts a label at
 * each slash and directory_name encodes one piece at a time, while entry_file_name formats the
 * names that starts_like_entry_file recognises.
 */
#include "archive/extract_names.hpp"

#include <fmt/format.h>

namespace xra {

namespace {

bool is_upper_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool starts_like_entry_file(std::string_view name) {
  if (name.size() < 10 || !name.starts_with("0x")) return false;
  for (char c : name.substr(2, 8)) {
    if (!is_upper_hex(c)) return false;
  }
  return true;
}

std::string escape_byte(char c) {
  return fmt::format("%{:02X}", static_cast<unsigned char>(c));
}

std::string directory_name(std::string_view component, bool first) {
  if (component.empty()) return "%";
  if (component == ".") return "%2E";
  if (component == "..") return "%2E%2E";
  std::string name;
  for (char c : component) {
    // As a signed char, a byte from 0x80 up would compare below 0x20 and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%') {
      name += escape_byte(c);
    } else {
      name += c;
    }
  }
  if (starts_like_entry_file(name) || (first && name == "manifest")) {
    // Both tests above need a plain first character, '0' or 'm', so rewriting that one is enough:
    // "0x0000000A" becomes "%30x0000000A".
    name = escape_byte(name.front()) + name.substr(1);
  }
  return name;
}

} // namespace

std::vector<std::string> namespace_directories(std::string_view label) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // "a//b" gives "a", "%" and "b", and an empty label still gives one name, "%".
  while (true) {
    const std::size_t slash = label.find('/', start);
    const std::string_view component = label.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    names.push_back(directory_name(component, names.empty()));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return names;
}

std::string entry_file_name(std::uint32_t file_id) {
  return fmt::format("0x{:08X}", file_id);
}

} // namespace xra
