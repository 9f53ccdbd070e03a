#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xra {

// A request's query, decoded once. A name is matched as sent; the first
// parameter of a name is the one read.
class Query {
public:
  // Nothing when a name or a value holds a malformed % escape.
  static std::optional<Query> parse(std::string_view query);

  // The decoded value; nothing when absent.
  std::optional<std::string_view> text(std::string_view name) const;
  // The decoded value; empty when absent.
  std::string_view text_or_empty(std::string_view name) const;
  // An unsigned decimal, `fallback` when absent or empty; nothing when it
  // is not a number.
  std::optional<std::uint64_t> number(std::string_view name, std::uint64_t fallback) const;
  // "1" is on; absent, empty or "0" is off; nothing otherwise.
  std::optional<bool> flag(std::string_view name) const;

private:
  std::vector<std::pair<std::string, std::string>> params_; // name as sent, decoded value
};

} // namespace xra
