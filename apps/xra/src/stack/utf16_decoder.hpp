#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace xra {

// Reads bytes as UTF-16LE code units from the entry's start, a piece at a
// time, and gives the text as UTF-8 with the entry offset each byte came
// from. A unit that is not part of a valid pair becomes U+FFFD.
class Utf16Decoder {
public:
  // Decodes `bytes`, which start at entry offset `base`, into text() and
  // origins(), replacing what they held.
  void decode(std::span<const std::uint8_t> bytes, std::uint64_t base);
  // What is left at the end: a lone high surrogate or odd byte.
  void finish();

  const std::string& text() const noexcept { return text_; }
  const std::vector<std::uint64_t>& origins() const noexcept { return origins_; }

private:
  void put(std::uint32_t code_point, std::uint64_t origin);
  void unit(std::uint16_t value, std::uint64_t origin);

  std::string text_;
  std::vector<std::uint64_t> origins_;
  std::optional<std::uint8_t> odd_byte_; // first byte of a unit cut by a piece
  std::uint64_t odd_origin_ = 0;
  std::optional<std::uint16_t> high_; // a high surrogate waiting for its pair
  std::uint64_t high_origin_ = 0;
};

} // namespace xra
