#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_content/repository.hpp"

#include <expected>
#include <filesystem>

namespace tool_common {

// Writes the mount's records through the logger named for the content
// library's repository, at their levels; the INFO texts are built only
// when that logger admits INFO.
void log_mount_records(const quellmark_content::ContentRepository& repository);

// Writes what the remote reads of the run have cost so far, at INFO through
// the logger "quellmark_remote".
void log_remote_transfers();

// ContentRepository::mount, then its records: PATH as both tools mount it,
// a path that is not a directory found by `rule`. A remote PATH (see
// is_remote_path) is mounted from object storage or a web server instead,
// where a name without the extension always gets it: `rule` has no second
// spelling to try there.
std::expected<quellmark_content::ContentRepository, quellmark_content::Error>
mount_content(const std::filesystem::path& path,
              quellmark_content::PathRule rule = quellmark_content::PathRule::ExtensionFirst);

// Keeps a mount's archives open until the process ends. The kernel then
// closes them all in one sweep at exit, where releasing the mount costs a
// close call per archive and a free per allocation. For a tool's last use
// of a mount.
void keep_until_exit(quellmark_content::ContentRepository repository);

} // namespace tool_common
