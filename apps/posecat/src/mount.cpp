#include "mount.hpp"

#include "quellmark_dat/display_path.hpp"

#include <fmt/format.h>

#include <system_error>

namespace posecat {

using quellmark_content::ContentRepository;
using quellmark_content::Error;

std::expected<ContentRepository, Error> mount_content(const std::filesystem::path& path) {
  // A path whose status cannot be read is not a directory; the path mount
  // then reports what is wrong with it.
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

} // namespace posecat
