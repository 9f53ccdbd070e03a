/*
 * Helpers that read a number from a query and match text without ASCII case.
 */
#include "serve/api/answer.hpp"

#include "serve/transport/url.hpp"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>

namespace xra {

std::optional<std::uint64_t> number_param(std::string_view query, std::string_view name,
                                          std::uint64_t fallback) {
  const auto text = query_param(query, name);
  if (!text || text->empty()) return fallback;
  std::uint64_t value = 0;
  for (char c : *text) {
    // Leaves room for any next digit: a value up to 1844674407370955160 may still grow, so the
    // largest number accepted is 18446744073709551609. Signs and spaces are refused too.
    if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

bool contains_folded(std::string_view haystack, std::string_view needle) {
  // Without this, an empty needle would not be found in an empty haystack, where the search
  // returns the end.
  if (needle.empty()) return true;
  const auto fold = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return fold(a) == fold(b); }) != haystack.end();
}

} // namespace xra
