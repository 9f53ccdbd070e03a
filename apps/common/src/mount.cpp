/*
 * Mounts a content repository from a local path or a remote location and logs what the mount
 * recorded. mount_content picks the way by is_remote_path, and on success hands the repository to
 * log_mount_records before returning it. Both logging functions return at once when no log filter
 * was given, so an unfiltered run makes no logger here. keep_until_exit moves repositories into a
 * heap vector that is never freed, so their destructors do not run at exit.
 */
#include "tool_common/mount.hpp"

#include "tool_common/logging.hpp"
#include "tool_common/remote_environment.hpp"

#include "quellmark_remote/remote_mount.hpp"

#include <spdlog/spdlog.h>

#include <string>
#include <vector>

namespace tool_common {

namespace {

// Reachable from here, the kept mounts are not leaks to a leak checker.
std::vector<quellmark_content::ContentRepository>* kept_mounts = nullptr;

} // namespace

void log_remote_transfers() {
  if (!logs_below_error()) return;
  auto log = named_logger("quellmark_remote");
  const auto stats = quellmark_remote::transfer_stats();
  log->info("Remote reads so far: {} requests in {} round trips, {} bytes", stats.requests,
            stats.round_trips, stats.bytes);
}

using quellmark_content::ContentRepository;
using quellmark_content::Error;
using quellmark_content::MountRecord;

void log_mount_records(const ContentRepository& repository) {
  // The records are WARN and INFO: without a filter none is written.
  if (!logs_below_error()) return;
  auto log = named_logger(std::string(quellmark_content::repository::kLogTarget));
  // Passes on whether INFO is enabled for this target, so the records asked for match what the
  // filter lets through.
  for (const MountRecord& record : quellmark_content::repository::mount_records(
           repository, log->should_log(spdlog::level::info))) {
    log->log(record.level == MountRecord::Level::Warn ? spdlog::level::warn : spdlog::level::info,
             record.text);
  }
}

std::expected<ContentRepository, Error> mount_content(const std::filesystem::path& path,
                                                      quellmark_content::PathRule rule) {
  if (is_remote_path(path)) {
    auto repository =
        quellmark_remote::mount_remote(path.native(), remote_config_from_environment());
    if (repository) log_mount_records(*repository);
    // Outside the success check, because a mount that failed may have made requests too.
    log_remote_transfers();
    return repository;
  }
  auto repository = ContentRepository::mount(path, rule);
  if (repository) log_mount_records(*repository);
  return repository;
}

void keep_until_exit(ContentRepository repository) {
  if (kept_mounts == nullptr) kept_mounts = new std::vector<ContentRepository>;
  kept_mounts->push_back(std::move(repository));
}

} // namespace tool_common
