#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_content/repository.hpp"
#include "quellmark_content/resolved_view.hpp"

#include <expected>
#include <filesystem>
#include <vector>

namespace xra {

// Mounts `path` as posecat does (tool_common::mount_content), except that a
// file named as given is taken as it is, like every xra command takes it;
// its log records filtered by XRA_LOG, or POSECAT_LOG when that is unset.
std::expected<quellmark_content::ContentRepository, quellmark_content::Error>
mount_content(const std::filesystem::path& path);

// Mounts `path` exactly as posecat does, a file without the "xra"
// extension looked for with it first; the records as mount_content's.
std::expected<quellmark_content::ContentRepository, quellmark_content::Error>
mount_as_posecat(const std::filesystem::path& path);

// The mounted archives of `path` in mount order.
std::expected<std::vector<quellmark_content::ViewSource>, quellmark_content::Error>
mounted_view(const std::filesystem::path& path);

} // namespace xra
