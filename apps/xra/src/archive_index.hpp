#pragma once

#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/error.hpp"

#include <cstdint>
#include <expected>
#include <functional>

namespace xra {

// Calls `visit(position, record)` for the index records [first, first +
// count) in order. The reader keeps no index in memory, so this reads it in
// blocks of records.
std::expected<void, quellmark_dat::DatError> for_each_index_record(
    const quellmark_dat::XraReader& reader, std::uint32_t first, std::uint32_t count,
    const std::function<void(std::uint32_t, const quellmark_dat::XraEntry&)>& visit);

// Text of a 32-byte namespace field as stored: the bytes before the first
// zero, invalid UTF-8 shown as U+FFFD.
std::string field_label(const std::array<std::uint8_t, 32>& field);

} // namespace xra
