/*
 * Writes JSON piece by piece to an Output or a string, without building a tree. Values pass
 * through before_value, which either consumes the pending after_key_ or calls separate for the
 * comma and line break. levels_ holds one entry per open container, with its layout and whether it
 * has a member yet; when it is empty, the value just written was the top level and gets the final
 * line feed. Callers must pair each begin with its matching end and give each key one value, since
 * nothing here checks that.
 */
#include "tool_common/json_writer.hpp"

#include "tool_common/terminal_escape.hpp"

#include "quellmark_dat/utf8.hpp"

#include <fmt/format.h>

namespace tool_common {

namespace {

void append_code_point(std::string& out, std::uint32_t code_point) {
  if (code_point > 0xFFFF) { // a surrogate pair, as JSON writes it
    const std::uint32_t offset = code_point - 0x10000;
    fmt::format_to(std::back_inserter(out), "\\u{:04x}\\u{:04x}", 0xD800 + (offset >> 10),
                   0xDC00 + (offset & 0x3FF));
    return;
  }
  fmt::format_to(std::back_inserter(out), "\\u{:04x}", code_point);
}

void escape_valid(std::string& out, std::string_view text, bool for_terminal) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (for_terminal) {
      auto control = invisible_control_at(text.substr(i));
      // DEL is not among the code points invisible_control_at reports, so it is added here.
      if (c == 0x7F) control = {0x7F, 1};
      if (control.length != 0) {
        append_code_point(out, control.code_point);
        // The loop's own ++i steps over the last byte of the sequence.
        i += control.length - 1;
        continue;
      }
    }
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    default:
      if (static_cast<unsigned char>(c) < 0x20) {
        append_code_point(out, static_cast<unsigned char>(c));
      } else {
        out += c;
      }
    }
  }
}

} // namespace

std::string json_escape(std::string_view text, bool for_terminal) {
  std::string out;
  out.reserve(text.size());
  if (quellmark_dat::validate_utf8(text)) {
    escape_valid(out, quellmark_dat::to_utf8_lossy(text), for_terminal);
  } else {
    escape_valid(out, text, for_terminal);
  }
  return out;
}

JsonWriter& JsonWriter::begin_object(Layout layout) {
  return open('{', layout);
}
JsonWriter& JsonWriter::end_object() {
  return close('}');
}
JsonWriter& JsonWriter::begin_array(Layout layout) {
  return open('[', layout);
}
JsonWriter& JsonWriter::end_array() {
  return close(']');
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  emit("\"");
  emit(json_escape(name, for_terminal_));
  emit("\": ");
  // Tells the next before_value that the separator is already written, so the value follows the
  // colon directly.
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  emit("\"");
  emit(json_escape(text, for_terminal_));
  emit("\"");
  if (levels_.empty()) emit("\n");
  return *this;
}

JsonWriter& JsonWriter::string_or_null(const std::optional<std::string_view>& text) {
  return text ? string(*text) : null();
}

JsonWriter& JsonWriter::boolean(bool value) {
  return scalar(value ? "true" : "false");
}
JsonWriter& JsonWriter::null() {
  return scalar("null");
}

JsonWriter& JsonWriter::open(char bracket, Layout layout) {
  before_value();
  emit(std::string_view(&bracket, 1));
  // Everything inside an inline container stays on its line.
  if (one_line_ || (!levels_.empty() && levels_.back().layout == Layout::Inline)) {
    layout = Layout::Inline;
  }
  levels_.push_back({layout});
  return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
  // Copied, because pop_back destroys the entry. The pop comes first so that the closing bracket
  // is indented at the parent's depth. A container without members skips the line break and prints
  // as {} or []. At least one container must be open.
  const Level level = levels_.back();
  levels_.pop_back();
  if (level.layout == Layout::Lines && level.any) newline_and_indent(levels_.size());
  emit(std::string_view(&bracket, 1));
  if (levels_.empty()) emit("\n");
  return *this;
}

JsonWriter& JsonWriter::scalar(std::string_view text) {
  before_value();
  emit(text);
  if (levels_.empty()) emit("\n");
  return *this;
}

// Lines layout turns an object with the field a = 1 into "{", then "  \"a\": 1" on its own line,
// then "}"; inline elements 1 and 2 become [1, 2]. The first member gets no comma because `any` is
// still false, and a top-level value needs no separator at all.
void JsonWriter::separate() {
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.layout == Layout::Lines) {
    if (level.any) emit(",");
    newline_and_indent(levels_.size());
  } else if (level.any) {
    emit(", ");
  }
  level.any = true;
}

void JsonWriter::before_value() {
  // A member's value follows its name; an element needs its separator.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  separate();
}

void JsonWriter::newline_and_indent(std::size_t depth) {
  emit("\n");
  for (std::size_t i = 0; i < depth; ++i)
    emit("  ");
}

void JsonWriter::emit(std::string_view text) {
  if (out_ != nullptr) {
    out_->write(text);
  } else {
    sink_->append(text);
  }
}

} // namespace tool_common
