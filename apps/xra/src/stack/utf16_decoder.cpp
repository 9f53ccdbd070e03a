/*
 * Turns little-endian UTF-16 fed in pieces into UTF-8, noting for each output byte the input
 * offset its character came from. decode() joins bytes into units, unit() joins surrogate pairs,
 * and put() extends text_ and origins_ in step. A half unit or a lone high surrogate is carried
 * over to the next decode(), so pieces may be cut anywhere. decode() and finish() both clear the
 * output first, so it has to be taken before the next call.
 */
#include "stack/utf16_decoder.hpp"

namespace xra {

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

} // namespace

void Utf16Decoder::put(std::uint32_t cp, std::uint64_t origin) {
  char bytes[4];
  std::size_t n = 0;
  if (cp < 0x80) {
    bytes[n++] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    bytes[n++] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    bytes[n++] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    bytes[n++] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  text_.append(bytes, n);
  origins_.insert(origins_.end(), n, origin);
}

void Utf16Decoder::unit(std::uint16_t value, std::uint64_t origin) {
  if (high_) {
    if (value >= 0xDC00 && value <= 0xDFFF) {
      // D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      const std::uint32_t cp =
          0x10000 + ((std::uint32_t{*high_} - 0xD800) << 10) + (value - 0xDC00);
      put(cp, high_origin_);
      high_.reset();
      return;
    }
    // The high surrogate had no partner. The current unit is still handled below, so D800 then
    // 0041 gives U+FFFD and `A`.
    put(kReplacement, high_origin_);
    high_.reset();
  }
  if (value >= 0xD800 && value <= 0xDBFF) {
    high_ = value;
    high_origin_ = origin;
  } else if (value >= 0xDC00 && value <= 0xDFFF) {
    put(kReplacement, origin);
  } else {
    put(value, origin);
  }
}

void Utf16Decoder::decode(std::span<const std::uint8_t> bytes, std::uint64_t base) {
  text_.clear();
  origins_.clear();
  std::size_t i = 0;
  if (odd_byte_ && !bytes.empty()) {
    unit(static_cast<std::uint16_t>(*odd_byte_ | (bytes[0] << 8)), odd_origin_);
    odd_byte_.reset();
    i = 1;
  }
  for (; i + 1 < bytes.size(); i += 2) {
    unit(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)), base + i);
  }
  if (i < bytes.size()) {
    odd_byte_ = bytes[i];
    odd_origin_ = base + i;
  }
}

void Utf16Decoder::finish() {
  text_.clear();
  origins_.clear();
  if (high_) put(kReplacement, high_origin_);
  high_.reset();
  odd_byte_.reset();
}

} // namespace xra
