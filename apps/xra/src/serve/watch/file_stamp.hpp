#pragma once

#include "quellmark_dat/file_ext.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace xra {

// The file a mounted archive was read from, as it was opened (for a skipped
// archive: what its path named then), to tell later whether the file there
// is still the one being read.
using FileStamp = quellmark_dat::FileStatus;

// "same", "replaced" (another file now has the name), "changed" (the same
// file was written to) or "missing".
std::string_view compare_on_disk(const std::optional<FileStamp>& mounted,
                                 const std::filesystem::path& path);

} // namespace xra
