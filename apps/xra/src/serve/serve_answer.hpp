#pragma once

#include "serve/serve_content.hpp"

#include "quellmark_content/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xra {

class JsonBuilder;

// Rows in one page of a list, at most.
inline constexpr std::uint64_t kMaxPage = 1000;

// {"error": message} with `status`.
ApiResponse failure(unsigned status, std::string_view message);
// The error report of `error` as the message.
ApiResponse failure(unsigned status, const quellmark_content::Error& error);
// 200 with the document built.
ApiResponse ok(JsonBuilder& json);

// "0x" and eight upper-case hexadecimal digits.
std::string id_text(std::uint32_t id);

// An unsigned decimal query parameter, `fallback` when absent or empty;
// nothing when it is not a number.
std::optional<std::uint64_t> number_param(std::string_view query, std::string_view name,
                                          std::uint64_t fallback);

// Whether `needle` occurs in `haystack`, ASCII letters compared without case.
bool contains_folded(std::string_view haystack, std::string_view needle);

} // namespace xra
