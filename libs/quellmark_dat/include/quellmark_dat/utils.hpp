#pragma once

#include "quellmark_dat/record_reader.hpp"

#include <cstddef>
#include <expected>
#include <string>

namespace quellmark_dat {

// Reads one length-prefixed string (prefix width 1, 2 or 4 bytes, little
// endian) and decodes it to UTF-8 text. Does no padding.
std::expected<std::string, BinReadError> read_pstring(RecordReader& reader,
                                                      std::size_t length_size);

} // namespace quellmark_dat
