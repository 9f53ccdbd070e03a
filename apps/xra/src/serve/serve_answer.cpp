/*
 * Builds the small JSON answers and reads the plain query values that the request handlers share.
 * An Error becomes report text first and then takes the same path as a plain message, so both
 * kinds of failure have one shape.
 */
#include "serve/serve_answer.hpp"

#include "serve/serve_url.hpp"

#include "quellmark_content/error_report.hpp"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>

namespace xra {

HttpAnswer failure(unsigned status, std::string_view message) {
  tool_common::JsonWriter json;
  json.begin_object().field("error", message).end_object();
  return {status, "application/json", json.take(), {}, {}};
}

HttpAnswer failure(unsigned status, const quellmark_content::Error& error) {
  std::string report = quellmark_content::format_error_report(error);
  // Line breaks at the end of the report would show up as escapes inside the JSON string.
  while (!report.empty() && report.back() == '\n')
    report.pop_back();
  return failure(status, report);
}

HttpAnswer ok(tool_common::JsonWriter& json) {
  return {200, "application/json", json.take(), {}, {}};
}

std::optional<std::uint64_t> number_param(std::string_view query, std::string_view name,
                                          std::uint64_t fallback) {
  const auto text = query_param(query, name);
  if (!text || text->empty()) return fallback;
  std::uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value never wraps: for digit 5 the bound is
    // 1844674407370955161, which gives exactly UINT64_MAX, and one more is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool contains_folded(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  const auto fold = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return fold(a) == fold(b); }) != haystack.end();
}

} // namespace xra
