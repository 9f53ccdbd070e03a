#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_content/repository.hpp"

#include <expected>
#include <filesystem>

namespace posecat {

// Mounts PATH as the tools do: a directory (after following links) with
// from_xra_dir, anything else with from_xra_path, a failure under "failed to
// open XRA directory {}" or "failed to open XRA path {}".
std::expected<quellmark_content::ContentRepository, quellmark_content::Error>
mount_content(const std::filesystem::path& path);

} // namespace posecat
