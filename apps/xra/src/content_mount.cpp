/*
 * Opens content by posecat's own mounting rules after a one-time process setup. mounted_view goes
 * through mount_content, so both entry points run that setup before anything is opened.
 */
#include "content_mount.hpp"

#include "logging.hpp"
#include "mount.hpp"
#include "process_setup.hpp"

#include "quellmark_dat/display_path.hpp"

#include <cstdlib>

namespace xra {

using quellmark_content::ContentRepository;
using quellmark_content::Error;

namespace {

void prepare_process() {
  // A static local is initialised once even when several threads arrive together, so later mounts
  // skip the setup.
  static const bool done = [] {
    posecat::install_logger(std::getenv(posecat::kLogFilterVariable));
    // A directory of more archives than the soft limit mounts all of them.
    posecat::raise_open_file_limit();
    return true;
  }();
  (void)done;
}

} // namespace

std::expected<ContentRepository, Error> mount_content(const std::filesystem::path& path) {
  prepare_process();
  return posecat::mount_content(path);
}

std::expected<std::vector<ViewSource>, Error> mounted_view(const std::filesystem::path& path) {
  auto repository = mount_content(path);
  if (!repository) return std::unexpected(std::move(repository.error()));
  // The repository is local to this call, so its names and readers are gathered, in its order, for
  // the caller.
  std::vector<ViewSource> sources;
  sources.reserve(repository->sources().size());
  for (const auto& mounted : repository->sources()) {
    sources.push_back({mounted.shown(), mounted.reader()});
  }
  return sources;
}

} // namespace xra
