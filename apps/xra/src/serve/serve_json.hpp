#pragma once

#include "tool_common/json_writer.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xra {

// Builds one JSON document for the browser view in memory, on one line,
// through the tools' JSON writer. Strings that are not valid UTF-8 are
// written with U+FFFD in place of the invalid bytes, so every document
// parses.
class JsonBuilder {
public:
  JsonBuilder() = default;
  JsonBuilder(const JsonBuilder&) = delete;
  JsonBuilder& operator=(const JsonBuilder&) = delete;

  JsonBuilder& begin_object();
  JsonBuilder& end_object();
  JsonBuilder& begin_array();
  JsonBuilder& end_array();
  JsonBuilder& key(std::string_view name);
  JsonBuilder& string(std::string_view text);
  JsonBuilder& number(std::uint64_t value);
  JsonBuilder& boolean(bool value);
  JsonBuilder& null();
  // A value that is already a JSON document (one this class built).
  JsonBuilder& raw(std::string_view json);

  // key(name) then the value.
  template <typename T> JsonBuilder& field(std::string_view name, const T& value) {
    key(name);
    return value_of(value);
  }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

private:
  JsonBuilder& value_of(std::string_view v) { return string(v); }
  JsonBuilder& value_of(const std::string& v) { return string(v); }
  JsonBuilder& value_of(const char* v) { return string(v); }
  JsonBuilder& value_of(bool v) { return boolean(v); }
  JsonBuilder& value_of(std::uint64_t v) { return number(v); }
  JsonBuilder& value_of(std::uint32_t v) { return number(v); }
  JsonBuilder& value_of(int v) { return number(static_cast<std::uint64_t>(v)); }
  JsonBuilder& value_of(unsigned long long v) { return number(static_cast<std::uint64_t>(v)); }

  std::string out_;
  tool_common::JsonWriter writer_{out_, false};
};

} // namespace xra
