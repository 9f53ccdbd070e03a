#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace xra {

// A file of the mounted stack that is no longer as it was mounted.
struct DiskChange {
  std::string path;                 // displayed
  std::string_view on_disk;         // "replaced", "changed", "missing" or "added"
  std::optional<std::size_t> index; // its number, when it is mounted

  friend bool operator==(const DiskChange&, const DiskChange&) = default;
};

} // namespace xra
