#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace xra {

// What a path named when an archive was mounted, to tell later whether the
// file there is still the one being read.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;

  // Nothing when the path cannot be read.
  static std::optional<FileStamp> of(const std::filesystem::path& path);

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// "same", "replaced" (another file now has the name), "changed" (the same
// file was written to) or "missing".
std::string_view compare_on_disk(const std::optional<FileStamp>& mounted,
                                 const std::filesystem::path& path);

} // namespace xra
