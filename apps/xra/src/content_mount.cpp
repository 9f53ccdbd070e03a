#include "content_mount.hpp"

#include "quellmark_dat/display_path.hpp"
#include "tool_common/logging.hpp"
#include "tool_common/process_setup.hpp"

#include <fmt/format.h>

#include <system_error>

namespace xra {

using quellmark_content::ContentRepository;
using quellmark_content::Error;

namespace {

void prepare_process() {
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
  // TODO(mount): ContentRepository::mount owns this choice and its sentences.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    auto repository = ContentRepository::from_xra_dir(path);
    if (!repository) {
      return std::unexpected(std::move(repository.error())
                                 .context(fmt::format("failed to open XRA directory {}",
                                                      quellmark_dat::display_path(path))));
    }
    return repository;
  }
  auto repository = ContentRepository::from_xra_path(path);
  if (!repository) {
    return std::unexpected(
        std::move(repository.error())
            .context(fmt::format("failed to open XRA path {}", quellmark_dat::display_path(path))));
  }
  return repository;
}

std::expected<std::vector<ViewSource>, Error> mounted_view(const std::filesystem::path& path) {
  auto repository = mount_content(path);
  if (!repository) return std::unexpected(std::move(repository.error()));
  std::vector<ViewSource> sources;
  sources.reserve(repository->sources.size());
  for (const auto& mounted : repository->sources) {
    sources.push_back({quellmark_dat::display_path(mounted.path), mounted.reader});
  }
  return sources;
}

} // namespace xra
