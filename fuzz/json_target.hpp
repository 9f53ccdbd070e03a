#pragma once

// The tools' JSON writer: whatever bytes its strings hold, the document
// parses, each string reads back as the text shown for those bytes, and
// the terminal form carries no control a terminal would act on.

#include "fuzz_check.hpp"

#include "quellmark_dat/utf8.hpp"
#include "tool_common/json_writer.hpp"
#include "tool_common/terminal_escape.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace posecat_fuzz {

// No C0 control but the writer's own line feeds, no DEL, no C1 or
// bidirectional control in UTF-8.
inline bool inert_on_a_terminal(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return false;
    if (tool_common::invisible_control_at(text.substr(i)).length != 0) return false;
    ++i;
  }
  return true;
}

// Pieces of the input, split at 0xFF bytes, written as a member name and
// as strings in both layouts, for a pipe and for a terminal.
inline void fuzz_json_writer(std::span<const std::uint8_t> input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\xFF', start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  using Layout = tool_common::JsonWriter::Layout;
  for (const bool terminal : {false, true}) {
    for (const Layout layout : {Layout::Lines, Layout::Inline}) {
      std::string out;
      {
        // The first piece as a member name, then every piece as a string.
        tool_common::JsonWriter writer(out, terminal);
        writer.begin_array(layout).begin_object(layout).key(pieces.front()).null().end_object();
        writer.begin_array(layout);
        for (const auto piece : pieces)
          writer.string(piece);
        writer.end_array().end_array();
      }
      const auto parsed = nlohmann::json::parse(out, nullptr, false);
      check(!parsed.is_discarded(), "the document does not parse");
      check(parsed.is_array() && parsed.size() == 2, "the outer array is lost");
      check(parsed[0].is_object() && parsed[0].size() == 1 &&
                parsed[0].contains(quellmark_dat::to_utf8_lossy(pieces.front())),
            "the member name does not read back");
      const auto& strings = parsed[1];
      check(strings.is_array() && strings.size() == pieces.size(), "strings are lost");
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        check(strings[i].get<std::string>() == quellmark_dat::to_utf8_lossy(pieces[i]),
              "a string does not read back as its shown text");
      }
      if (terminal) check(inert_on_a_terminal(out), "a control reaches the terminal");
    }
  }
}

} // namespace posecat_fuzz
