/*
 * Splits a query at '&' and '=' into a list of pairs, kept in the order sent, duplicates included.
 * The typed readers go through text(), whose scan from the front makes the first duplicate win. A
 * view it returns points into the Query and must not outlive it.
 */
#include "serve/transport/query.hpp"

#include "serve/transport/url.hpp"

namespace xra {

std::optional<Query> Query::parse(std::string_view query) {
  Query parsed;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    const auto eq = part.find('=');
    const std::string_view name = part.substr(0, eq);
    auto value = percent_decode(eq == std::string_view::npos ? "" : part.substr(eq + 1));
    // The name is decoded only to reject bad escapes: a%62=1 is stored as a%62 and not found as
    // ab.
    if (!value || !percent_decode(name)) return std::nullopt;
    parsed.params_.emplace_back(std::string(name), std::move(*value));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return parsed;
}

std::optional<std::string_view> Query::text(std::string_view name) const {
  for (const auto& [n, value] : params_) {
    if (n == name) return value;
  }
  return std::nullopt;
}

std::string_view Query::text_or_empty(std::string_view name) const {
  return text(name).value_or(std::string_view());
}

std::optional<std::uint64_t> Query::number(std::string_view name, std::uint64_t fallback) const {
  const std::string_view digits = text_or_empty(name);
  if (digits.empty()) return fallback;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value never wraps: after 1844674407370955161 a final 5 still
    // fits UINT64_MAX, a 6 does not.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<bool> Query::flag(std::string_view name) const {
  const std::string_view value = text_or_empty(name);
  if (value.empty() || value == "0") return false;
  if (value == "1") return true;
  return std::nullopt;
}

} // namespace xra
