#pragma once

#include "quellmark_dat/error.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace quellmark_dat {

// A validated namespace label in its 32-byte zero-padded on-disk form.
class ResourceNamespace {
public:
  static constexpr std::size_t kSize = 32;       // bytes of the stored field
  using Field = std::array<std::uint8_t, kSize>; // the stored, zero-padded form

  // Validates a field as stored in an archive.
  static std::expected<ResourceNamespace, DatError>
  from_bytes(std::span<const std::uint8_t, kSize> field);

  // Validates a label given as text already known to be UTF-8. The
  // underscore only keeps the name clear of the keyword.
  static std::expected<ResourceNamespace, DatError> new_(std::string_view label);

  // Validates a label given as bytes of unknown encoding, so that it is one
  // that opening the archive will accept again: UTF-8 first, then as new_.
  static std::expected<ResourceNamespace, DatError> from_text(std::string_view label);

  // The label: the bytes before the first zero byte, or all 32.
  std::string_view as_str() const noexcept;

  // The 32-byte stored form.
  const Field& bytes() const noexcept { return field_; }

  // Byte-wise unsigned order over all 32 bytes.
  friend auto operator<=>(const ResourceNamespace&, const ResourceNamespace&) = default;
  friend bool operator==(const ResourceNamespace&, const ResourceNamespace&) = default;

private:
  explicit ResourceNamespace(const Field& field) noexcept : field_(field) {}
  Field field_;
};

} // namespace quellmark_dat
