/*
 * Appends JSON to one string through chained calls and places the commas itself. first_ is a stack
 * with a flag for each open object or array, true until that level receives something; after_key_
 * says that the next value belongs to a key just written. Nesting is not checked, so the caller
 * must pair each begin with its end.
 */
#include "serve_json.hpp"

#include "text.hpp"

#include "quellmark_dat/utf8.hpp"
#include "tool_common/json_writer.hpp"

#include <fmt/format.h>

namespace xra {

void JsonBuilder::before_value() {
  // The comma, if due, went in before the key, so its value gets none.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    // For [1,2] the flag is true at 1 and false at 2, so only 2 is preceded by a comma.
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonBuilder& JsonBuilder::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

JsonBuilder& JsonBuilder::end_object() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

JsonBuilder& JsonBuilder::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonBuilder& JsonBuilder::end_array() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonBuilder& JsonBuilder::key(std::string_view name) {
  string(name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonBuilder& JsonBuilder::string(std::string_view text) {
  before_value();
  out_ += '"';
  if (quellmark_dat::validate_utf8(text)) {
    out_ += tool_common::json_escape(quellmark_dat::to_utf8_lossy(text));
  } else {
    out_ += tool_common::json_escape(text);
  }
  out_ += '"';
  return *this;
}

JsonBuilder& JsonBuilder::number(std::uint64_t value) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", value);
  return *this;
}

JsonBuilder& JsonBuilder::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonBuilder& JsonBuilder::null() {
  before_value();
  out_ += "null";
  return *this;
}

// Nothing is escaped or checked: the caller must pass one complete JSON value.
JsonBuilder& JsonBuilder::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

} // namespace xra
