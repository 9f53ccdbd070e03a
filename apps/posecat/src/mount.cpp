/*
 * Mounts content from a path and logs the records of that mount. Records are written only after a
 * successful mount; otherwise the error goes back to the caller unlogged. The logger is looked up
 * by name first and cloned from the default one if absent.
 */
#include "mount.hpp"

#include <spdlog/spdlog.h>

#include <string>

namespace posecat {

using quellmark_content::ContentRepository;
using quellmark_content::Error;
using quellmark_content::MountRecord;

void log_mount_records(const ContentRepository& repository) {
  const std::string name(quellmark_content::repository::kLogTarget);
  auto log = spdlog::get(name);
  if (!log) {
    // Made through the registry, it takes the levels and layout set for
    // the process.
    log = spdlog::default_logger()->clone(name);
    spdlog::initialize_logger(log);
  }
  for (const MountRecord& record :
       quellmark_content::repository::mount_records(repository,
                                                    log->should_log(spdlog::level::info))) {
    // Any level other than Warn is logged as info.
    log->log(record.level == MountRecord::Level::Warn ? spdlog::level::warn : spdlog::level::info,
             record.text);
  }
}

std::expected<ContentRepository, Error> mount_content(const std::filesystem::path& path) {
  auto repository = ContentRepository::mount(path);
  if (repository) log_mount_records(*repository);
  return repository;
}

} // namespace posecat
