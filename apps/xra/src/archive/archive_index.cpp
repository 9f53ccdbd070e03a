/*
 * Turns a fixed-width namespace field into printable text; a field without a zero byte is taken at
 * its full 32 bytes.
 */
#include "archive/archive_index.hpp"

#include "quellmark_dat/utf8.hpp"

#include <algorithm>

namespace xra {

std::string field_label(const std::array<std::uint8_t, 32>& field) {
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return quellmark_dat::to_utf8_lossy(std::string_view(
      reinterpret_cast<const char*>(field.data()), static_cast<std::size_t>(end - field.begin())));
}

} // namespace xra
