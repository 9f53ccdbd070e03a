/*
 * Turns a namespace label, given as a fixed zero-padded field or as text, into a ResourceNamespace
 * that holds the padded field. from_bytes and from_text check UTF-8, while new_ checks just
 * emptiness, length and NUL bytes. as_str recovers the label by cutting the field at its first
 * zero.
 */
#include "quellmark_dat/resource_namespace.hpp"

#include "quellmark_dat/utf8.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <optional>

namespace quellmark_dat {

namespace {

std::optional<DatError> utf8_failure(std::string_view label) {
  if (auto error = validate_utf8(label)) {
    return DatError::invalid_namespace(
        fmt::format("namespace bytes are not valid UTF-8: {}", error->to_string()));
  }
  return std::nullopt;
}

} // namespace

std::expected<ResourceNamespace, DatError>
ResourceNamespace::from_bytes(std::span<const std::uint8_t, kSize> field) {
  const auto zero = std::find(field.begin(), field.end(), std::uint8_t{0});
  const auto length = static_cast<std::size_t>(zero - field.begin());
  // With no zero in the field, length equals kSize and zero is end(), so the length test must come
  // first to keep zero + 1 in range.
  if (length < kSize && std::any_of(zero + 1, field.end(), [](std::uint8_t b) { return b != 0; })) {
    return std::unexpected(DatError::invalid_namespace(
        "namespace bytes must be zero-padded without embedded trailing data"));
  }
  if (length == 0) {
    return std::unexpected(DatError::invalid_namespace("namespace label cannot be empty"));
  }
  const std::string_view label(reinterpret_cast<const char*>(field.data()), length);
  if (auto failure = utf8_failure(label)) return std::unexpected(std::move(*failure));
  Field copy;
  std::copy(field.begin(), field.end(), copy.begin());
  return ResourceNamespace(copy);
}

std::expected<ResourceNamespace, DatError> ResourceNamespace::new_(std::string_view label) {
  if (label.empty()) {
    return std::unexpected(DatError::invalid_namespace("namespace label cannot be empty"));
  }
  // A label of exactly kSize bytes is accepted; it fills the field and leaves no terminator.
  if (label.size() > kSize) {
    return std::unexpected(DatError::invalid_namespace(
        fmt::format("namespace label '{}' exceeds {} bytes", label, kSize)));
  }
  // as_str stops at the first zero, so a NUL inside would bring back a shorter label.
  if (label.find('\0') != std::string_view::npos) {
    return std::unexpected(DatError::invalid_namespace(
        fmt::format("namespace label '{}' contains a NUL byte", label)));
  }
  // Value-initialised, so the bytes after the label are the zero padding from_bytes insists on.
  Field field{};
  std::memcpy(field.data(), label.data(), label.size());
  return ResourceNamespace(field);
}

std::expected<ResourceNamespace, DatError> ResourceNamespace::from_text(std::string_view label) {
  if (auto failure = utf8_failure(label)) return std::unexpected(std::move(*failure));
  return new_(label);
}

std::string_view ResourceNamespace::as_str() const noexcept {
  const auto zero = std::find(field_.begin(), field_.end(), std::uint8_t{0});
  return {reinterpret_cast<const char*>(field_.data()),
          static_cast<std::size_t>(zero - field_.begin())};
}

} // namespace quellmark_dat
