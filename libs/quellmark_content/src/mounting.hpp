#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_content/repository.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quellmark_content::repository {

// Why an archive is not mounted even though it opened: in a directory's
// skip record and in the error of mounting it alone.
inline constexpr std::string_view kNoNamespaces = "exposes no namespaces";

// "Could not open XRA archive {}: {}".
Error open_failure(const std::filesystem::path& path, const quellmark_dat::DatError& error);

// Mount order within one directory: more namespaces first, then the file
// name in byte order.
bool mounts_before(const MountedSource& a, const MountedSource& b) noexcept;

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
