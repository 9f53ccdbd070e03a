#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quellmark_dat {

// One entry to write: its contents are given uncompressed.
struct XraWriteEntry {
  std::string namespace_{};
  std::uint32_t file_id = 0;
  std::uint32_t type_id = 0;
  std::vector<std::uint8_t> contents{};
  bool compress = false;
  bool fallback = false;
  int level = 3; // zstd level when compressed
};

struct XraWriteOptions {
  // Sort entries by namespace bytes then file id, as lookups require.
  // Off keeps the given order within each namespace (for tests of
  // out-of-order archives).
  bool sort = true;
  // Reject a repeated (namespace, file id).
  bool reject_duplicates = true;
};

// A complete version-2 archive image: header, namespace metadata, index,
// then the payloads. Fails with a message on an invalid label, a duplicate
// key (when rejected) or a compression error.
std::expected<std::vector<std::uint8_t>, std::string>
build_xra_archive(std::vector<XraWriteEntry> entries, const XraWriteOptions& options = {});

} // namespace quellmark_dat
