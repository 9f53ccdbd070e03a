/*
 * Forwards each call to the tools' JSON writer, which is bound to the builder's own string, and
 * returns the builder so that calls can be chained. Calls have to follow the order of the
 * document: a key before its value, and an end for every begin, innermost first.
 */
#include "serve/serve_json.hpp"

namespace xra {

using Layout = tool_common::JsonWriter::Layout;

JsonBuilder& JsonBuilder::begin_object() {
  writer_.begin_object(Layout::Inline);
  return *this;
}

JsonBuilder& JsonBuilder::end_object() {
  writer_.end_object();
  return *this;
}

JsonBuilder& JsonBuilder::begin_array() {
  writer_.begin_array(Layout::Inline);
  return *this;
}

JsonBuilder& JsonBuilder::end_array() {
  writer_.end_array();
  return *this;
}

JsonBuilder& JsonBuilder::key(std::string_view name) {
  writer_.key(name);
  return *this;
}

JsonBuilder& JsonBuilder::string(std::string_view text) {
  writer_.string(text);
  return *this;
}

JsonBuilder& JsonBuilder::number(std::uint64_t value) {
  writer_.number(value);
  return *this;
}

JsonBuilder& JsonBuilder::boolean(bool value) {
  writer_.boolean(value);
  return *this;
}

JsonBuilder& JsonBuilder::null() {
  writer_.null();
  return *this;
}

JsonBuilder& JsonBuilder::raw(std::string_view json) {
  writer_.raw(json);
  return *this;
}

} // namespace xra
