#pragma once

#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/error.hpp"
#include "quellmark_dat/file_ext.hpp"

#include <cstdint>
#include <expected>
#include <vector>

namespace quellmark_dat {

// Largest piece of the namespace metadata block read at once: the record
// count and the first records. A larger block is read and checked a piece at
// a time, so memory follows the records found valid, not the declared size.
inline constexpr std::size_t kMetadataChunkSize = 64 * 1024;

// Reads and validates the namespace metadata block.
std::expected<std::vector<NamespaceSpan>, DatError>
read_namespace_spans(const FileExtPolyfill& source, std::uint64_t metadata_offset,
                     std::uint32_t metadata_size, std::uint32_t entry_count);

} // namespace quellmark_dat
