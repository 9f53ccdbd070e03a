#pragma once

#include "quellmark_dat/bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

namespace quellmark_dat {

enum class DecompressFailure { Zstd, OutOfMemory };

// Decompresses every zstd frame of `data` into a buffer of exactly
// `capacity` bytes (untouched before zstd writes it); the result is cut to
// the bytes produced.
std::expected<Bytes, DecompressFailure> decompress_zstd(std::span<const std::uint8_t> data,
                                                        std::size_t capacity);

} // namespace quellmark_dat
