#pragma once

#include "tool_common/output.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tool_common {

// `text` as the inside of a JSON string. A sequence that is not UTF-8
// becomes U+FFFD, as paths are shown. For a terminal, DEL and the invisible
// code points of invisible_control_at are written as \u escapes too: the
// same string to a JSON reader, inert on the screen.
std::string json_escape(std::string_view text, bool for_terminal = false);

// A streaming JSON writer that owns quoting, commas, nesting and escaping.
// A container laid out in lines puts each member on a line of its own,
// indented by two spaces a level; an inline one (and everything in it)
// stays on one line, members separated by ", ". The top-level value ends
// with a line feed.
class JsonWriter {
public:
  enum class Layout { Lines, Inline };

  // Writes to `out`, escaping for a terminal when `out` escapes.
  explicit JsonWriter(Output& out) : out_(&out), for_terminal_(out.escapes()) {}
  // Appends to `sink`.
  JsonWriter(std::string& sink, bool for_terminal) : sink_(&sink), for_terminal_(for_terminal) {}
  // Collects a document of its own, unescaped and all on one line, for an
  // answer sent elsewhere (the browser view's API); take() hands it over.
  JsonWriter() : sink_(&own_), for_terminal_(false), one_line_(true) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  JsonWriter& begin_object(Layout layout = Layout::Lines);
  JsonWriter& end_object();
  JsonWriter& begin_array(Layout layout = Layout::Lines);
  JsonWriter& end_array();

  // The name of the next member of an object.
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  // A string, or null when absent.
  JsonWriter& string_or_null(const std::optional<std::string_view>& text);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // A value that is already a JSON document, written as it is.
  JsonWriter& raw(std::string_view json) { return scalar(json); }
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  JsonWriter& number(T value) {
    return scalar(std::to_string(value));
  }

  // key(name), then the value: a string, a truth value or a number.
  template <typename T> JsonWriter& field(std::string_view name, const T& value) {
    key(name);
    if constexpr (std::same_as<T, bool>) {
      return boolean(value);
    } else if constexpr (std::integral<T>) {
      return number(value);
    } else {
      return string(value);
    }
  }

  // The document a writer of its own has collected.
  const std::string& text() const noexcept { return own_; }
  std::string take() noexcept { return std::move(own_); }

private:
  struct Level {
    Layout layout;
    bool any = false;
  };

  JsonWriter& open(char bracket, Layout layout);
  JsonWriter& close(char bracket);
  JsonWriter& scalar(std::string_view text);
  // Before a member name or an element of an array.
  void separate();
  void before_value();
  void emit(std::string_view text);
  void newline_and_indent(std::size_t depth);

  Output* out_ = nullptr;
  std::string* sink_ = nullptr;
  bool for_terminal_;
  std::vector<Level> levels_;
  bool after_key_ = false;
  bool one_line_ = false;
  std::string own_;
};

} // namespace tool_common
