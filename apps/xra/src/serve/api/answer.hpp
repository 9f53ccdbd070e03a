#pragma once

#include "serve/transport/json_answer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xra {

// Rows in one page of a list, at most.
inline constexpr std::uint64_t kMaxPage = 1000;

// An unsigned decimal query parameter, `fallback` when absent or empty;
// nothing when it is not a number.
std::optional<std::uint64_t> number_param(std::string_view query, std::string_view name,
                                          std::uint64_t fallback);

// Whether `needle` occurs in `haystack`, ASCII letters compared without case.
bool contains_folded(std::string_view haystack, std::string_view needle);

} // namespace xra
