#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_content/repository.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quellmark_content::repository {

// Opens, orders and mounts the "xra" archives directly inside `dir`; the
// ones that do not mount are noted in `skipped`, in walk order. On failure
// `sources` is left as it was.
std::expected<void, Error> discover_xra_mounts_in_dir(const std::filesystem::path& dir,
                                                      std::vector<MountedSource>& sources,
                                                      std::vector<SkippedArchive>& skipped);

// Opens the archive at `path` and appends it; appends nothing on failure.
std::expected<void, Error> mount_xra_source(const std::filesystem::path& path,
                                            std::vector<MountedSource>& sources);

// Appends the opened archive.
void mount_archive_source(std::filesystem::path path,
                          std::shared_ptr<const quellmark_dat::XraReader> reader,
                          std::vector<MountedSource>& sources);

} // namespace quellmark_content::repository
