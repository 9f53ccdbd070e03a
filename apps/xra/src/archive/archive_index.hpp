#pragma once

#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/error.hpp"

#include <cstdint>
#include <expected>
#include <functional>

namespace xra {

// Text of a 32-byte namespace field as stored: the bytes before the first
// zero, invalid UTF-8 shown as U+FFFD.
std::string field_label(const std::array<std::uint8_t, 32>& field);

} // namespace xra
