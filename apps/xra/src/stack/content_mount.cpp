/*
 * Gives the xra commands their mounts: the process is set up once, then the path goes to the
 * shared mounting code under one of two path rules.
 */
#include "stack/content_mount.hpp"

#include "tool_common/logging.hpp"
#include "tool_common/mount.hpp"
#include "tool_common/process_setup.hpp"

namespace xra {

using quellmark_content::ContentRepository;
using quellmark_content::Error;
using quellmark_content::ViewSource;

namespace {

void prepare_process() {
  // A static's initializer runs on the first call only, even across threads, so later mounts reuse
  // the logger and raised limit.
  static const bool done = [] {
    tool_common::install_logger("xra", tool_common::log_filter("XRA_LOG", "POSECAT_LOG"));
    // A directory of more archives than the soft limit mounts all of them.
    tool_common::raise_open_file_limit();
    return true;
  }();
  (void)done;
}

} // namespace

std::expected<ContentRepository, Error> mount_content(const std::filesystem::path& path) {
  prepare_process();
  return tool_common::mount_content(path, quellmark_content::PathRule::GivenFirst);
}

std::expected<ContentRepository, Error> mount_as_posecat(const std::filesystem::path& path) {
  prepare_process();
  return tool_common::mount_content(path, quellmark_content::PathRule::ExtensionFirst);
}

std::expected<std::vector<ViewSource>, Error> mounted_view(const std::filesystem::path& path) {
  auto repository = mount_content(path);
  if (!repository) return std::unexpected(std::move(repository.error()));
  // The repository is local and destroyed on return, so the sources handed back must not depend on
  // it staying alive.
  return quellmark_content::view_sources(*repository);
}

} // namespace xra
