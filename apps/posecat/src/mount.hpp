#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_content/repository.hpp"

#include <expected>
#include <filesystem>

namespace posecat {

// Writes the mount's records through the logger named for the content
// library's repository, at their levels.
void log_mount_records(const quellmark_content::ContentRepository& repository);

// ContentRepository::mount, then its records.
std::expected<quellmark_content::ContentRepository, quellmark_content::Error>
mount_content(const std::filesystem::path& path);

} // namespace posecat
