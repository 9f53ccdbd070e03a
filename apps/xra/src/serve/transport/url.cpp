/*
 * Takes request targets and queries apart as views of the caller's text, which must outlive a
 * Target. query_param() and query_without() share the each_param() walk and compare names as sent,
 * without decoding. Of the values walked, only the one asked for is decoded.
 */
#include "serve/transport/url.hpp"
#include "base/text.hpp"

namespace xra {

Target split_target(std::string_view target) {
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return {target, {}};
  // Only the first '?' splits: /a?b?c gives the path /a and the query b?c.
  return {target.substr(0, mark), target.substr(mark + 1)};
}

namespace {

// Calls visit(name, raw value) for each parameter until it returns true.
template <typename Visit> void each_param(std::string_view query, Visit visit) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    const auto eq = part.find('=');
    const std::string_view name = part.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : part.substr(eq + 1);
    if (visit(part, name, value)) return;
    if (amp == std::string_view::npos) return;
    query.remove_prefix(amp + 1);
  }
}

} // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // Both digits must be there: for %4, i + 2 equals the size 2 and it fails; %41 gives 4 * 16
      // + 1 = 65, an A.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  std::optional<std::string> found;
  bool malformed = false;
  each_param(query, [&](std::string_view, std::string_view n, std::string_view value) {
    if (n != name) return false;
    // The first match ends the walk, so a malformed one gives nothing even if a later duplicate
    // would decode.
    found = percent_decode(value);
    malformed = !found;
    return true;
  });
  if (malformed) return std::nullopt;
  return found;
}

std::string query_without(std::string_view query, std::string_view name) {
  std::string out;
  each_param(query, [&](std::string_view part, std::string_view n, std::string_view) {
    // Kept parts are copied undecoded and empty ones dropped: a=1&&t=x&b=2 without t becomes
    // a=1&b=2.
    if (n != name && !part.empty()) {
      if (!out.empty()) out += '&';
      out += part;
    }
    return false;
  });
  return out;
}

} // namespace xra
