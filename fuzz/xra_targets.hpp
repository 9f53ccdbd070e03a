#pragma once

// Bodies of the fuzz targets over xra's text formats. Shared by the
// libFuzzer entry points and xra's regression replay test; a broken
// invariant aborts with a message.

#include "archive/extract_names.hpp"
#include "archive/manifest_format.hpp"
#include "archive/pose_text.hpp"
#include "fuzz_check.hpp"

#include "quellmark_dat/utf8.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace posecat_fuzz {

inline std::string_view as_text(std::span<const std::uint8_t> input) {
  return {reinterpret_cast<const char*>(input.data()), input.size()};
}

// The manifest's fields: any text without NUL is a field that reads back
// as itself, and a line that parses writes out as a line that parses to
// the same fields.
inline void fuzz_manifest(std::span<const std::uint8_t> input) {
  const std::string_view text = as_text(input);

  if (!text.empty() && text.find('\0') == std::string_view::npos) {
    const std::string field = xra::escape_manifest_field(text);
    check(xra::is_plain_manifest_field(field), "an escaped field is not one field");
    const auto fields = xra::split_manifest_fields(field);
    check(fields.size() == 1 && fields[0] == field, "an escaped field splits");
    auto back = xra::unescape_manifest_field(field);
    check(back.has_value() && *back == text, "label -> field -> label changed the label");
    if (xra::is_plain_manifest_field(text) && text.find('\\') == std::string_view::npos) {
      check(field == text, "a field that needs no escape was escaped");
    }
  }

  // The first line as a manifest line, read with escapes off and on.
  const std::string_view line = text.substr(0, text.find('\n'));
  const auto fields = xra::split_manifest_fields(line);
  for (const bool escaped : {false, true}) {
    if (fields.size() < 5) break;
    std::string label(fields[0]);
    std::string path(fields[2]);
    if (escaped) {
      auto l = xra::unescape_manifest_field(fields[0]);
      auto p = xra::unescape_manifest_field(fields[2]);
      if (!l || !p) continue;
      label = std::move(*l);
      path = std::move(*p);
    }
    const std::string written = xra::manifest_line(label, 7, path, true, false, 3, escaped);
    check(written.back() == '\n' && written.find('\n') == written.size() - 1,
          "a written line holds a line feed");
    const auto again =
        xra::split_manifest_fields(std::string_view(written).substr(0, written.size() - 1));
    check(again.size() == 6, "a written line does not have six fields");
    if (escaped) {
      auto l = xra::unescape_manifest_field(again[0]);
      auto p = xra::unescape_manifest_field(again[2]);
      check(l && p && *l == label && *p == path, "text -> manifest -> text changed a field");
    } else {
      check(again[0] == label && again[2] == path, "text -> manifest -> text changed a field");
    }
  }
}

// The chat pose TSV fields: every byte string renders to a field that
// parses back to it, and a field that parses renders to one that parses
// to the same bytes.
inline void fuzz_pose_text(std::span<const std::uint8_t> input) {
  const std::string_view bytes = as_text(input);
  const std::string rendered = xra::render_pose_field(bytes);
  check(!quellmark_dat::validate_utf8(rendered).has_value(), "a rendered field is not UTF-8");
  check(rendered.find('\t') == std::string::npos && rendered.find('\n') == std::string::npos &&
            rendered.find('\r') == std::string::npos,
        "a rendered field holds a separator");
  auto parsed = xra::parse_pose_field(rendered);
  check(parsed.has_value() && parsed->bytes == bytes, "bytes -> field -> bytes changed");

  if (quellmark_dat::validate_utf8(bytes).has_value()) return;
  auto field = xra::parse_pose_field(bytes);
  if (!field) {
    check(!field.error().empty(), "an error without text");
    return;
  }
  auto again = xra::parse_pose_field(xra::render_pose_field(field->bytes));
  check(again.has_value() && again->bytes == field->bytes, "field -> bytes -> field changed");
}

// The label of extracted names: "%HH" is its byte, a lone "%" nothing.
inline std::string label_of_directories(const std::vector<std::string>& names) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string label;
  for (std::size_t n = 0; n < names.size(); ++n) {
    if (n > 0) label += '/';
    const std::string& name = names[n];
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (name[i] != '%') {
        label += name[i];
      } else if (i + 2 < name.size() && hex(name[i + 1]) >= 0 && hex(name[i + 2]) >= 0) {
        label += static_cast<char>(hex(name[i + 1]) * 16 + hex(name[i + 2]));
        i += 2;
      } else {
        check(name.size() == 1, "a '%' that is neither an escape nor a whole name");
      }
    }
  }
  return label;
}

// The extract names: every component stays inside the directory, none is
// an entry file's name or the manifest's, and the label comes back from
// the names (so no two labels share a path).
inline void fuzz_extract_names(std::span<const std::uint8_t> input) {
  const std::string_view label = as_text(input);
  if (label.find('\0') != std::string_view::npos) return;
  const auto names = xra::namespace_directories(label);
  check(!names.empty(), "no directory for a label");
  for (std::size_t n = 0; n < names.size(); ++n) {
    const std::string& name = names[n];
    check(!name.empty() && name != "." && name != "..", "a name that leaves its directory");
    check(name.find('/') == std::string::npos, "a name with a slash");
    for (char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      check(byte >= 0x20 && byte != 0x7F, "a control byte in a name");
    }
    bool entry_shaped = name.size() >= 10 && name.starts_with("0x");
    for (std::size_t i = 2; entry_shaped && i < 10; ++i) {
      entry_shaped = (name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'F');
    }
    check(!entry_shaped, "a directory named like an entry file, or starting like one");
    check(n > 0 || name != "manifest", "a directory named like the manifest");
  }
  check(label_of_directories(names) == label, "label -> path -> label changed the label");
}

} // namespace posecat_fuzz
