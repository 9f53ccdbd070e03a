#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace xra {

// A request target split into its path and its query.
struct Target {
  std::string_view path;
  std::string_view query; // without the '?'
};
Target split_target(std::string_view target);

// `text` with %XX escapes decoded and '+' read as a space; nothing when an
// escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

// The decoded value of the first `name=` parameter of `query`.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// `query` without any `name=` parameter.
std::string query_without(std::string_view query, std::string_view name);

} // namespace xra
