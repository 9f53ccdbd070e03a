#include "quellmark_content/repository.hpp"

#include "quellmark_dat/display_path.hpp"
#include "quellmark_dat/io_error.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <system_error>

namespace quellmark_content::repository {
namespace {

using quellmark_dat::display_path;
using quellmark_dat::SharedResourceSource;
using quellmark_dat::XraReader;

// The application decides where records go by registering a logger under
// this name; without one the library stays silent.
std::shared_ptr<spdlog::logger> logger() {
  if (auto registered = spdlog::get(std::string(kLogTarget))) return registered;
  static const std::shared_ptr<spdlog::logger> silent = [] {
    auto unregistered = std::make_shared<spdlog::logger>(std::string(kLogTarget));
    unregistered->set_level(spdlog::level::off);
    return unregistered;
  }();
  return silent;
}

struct DiscoveredArchive {
  std::filesystem::path path;
  std::vector<std::string> namespace_labels;
  std::shared_ptr<const XraReader> reader;
  std::size_t walk_index;
};

std::vector<std::string> labels_of(const XraReader& reader) {
  std::vector<std::string> labels;
  labels.reserve(reader.namespace_spans().size());
  for (const auto& span : reader.namespace_spans())
    labels.emplace_back(span.namespace_.as_str());
  return labels;
}

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

} // namespace

std::expected<ContentRepository, Error>
ContentRepository::from_xra_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    return std::unexpected(Error(
        fmt::format("Expected an XRA directory but {} is not a directory.", display_path(dir))));
  }
  std::vector<SharedResourceSource> sources;
  if (auto mounted = discover_xra_mounts_in_dir(dir, sources); !mounted) {
    return std::unexpected(std::move(mounted.error()));
  }
  ContentRepository repository;
  repository.sources = std::move(sources);
  repository.source_label = display_path(dir);
  return repository;
}

std::expected<ContentRepository, Error>
ContentRepository::from_xra_path(const std::filesystem::path& path) {
  std::vector<SharedResourceSource> sources;
  std::filesystem::path mounted_path = path;
  if (path_extension(path) != "xra") {
    std::filesystem::path candidate = xra_candidate_path(path);
    // Any kind of entry will do here; the open decides whether it is an archive.
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0) {
      return std::unexpected(
          Error(fmt::format("Could not resolve an XRA archive from {}.", display_path(path))));
    }
    mounted_path = std::move(candidate);
  }
  if (auto mounted = mount_xra_source(mounted_path, sources); !mounted) {
    return std::unexpected(std::move(mounted.error()));
  }
  ContentRepository repository;
  repository.sources = std::move(sources);
  repository.source_label = display_path(mounted_path);
  return repository;
}

std::expected<void, Error> discover_xra_mounts_in_dir(const std::filesystem::path& dir,
                                                      std::vector<SharedResourceSource>& sources) {
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) {
    const int code = errno;
    return std::unexpected(
        Error(fmt::format("Could not enumerate XRA archives under {}: {}", display_path(dir),
                          quellmark_dat::IoError::from_errno(code).to_string())));
  }

  const auto log = logger();
  std::vector<DiscoveredArchive> discovered;
  while (true) {
    const dirent* entry = ::readdir(handle.get());
    // A read error ends the walk like its end does: the entry cannot be named.
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;

    std::filesystem::path path = dir / std::filesystem::path(std::string(name));
    if (path_extension(path) != "xra") continue;

    // The open is non-blocking, so a FIFO or device named *.xra fails here
    // instead of stalling the walk.
    auto reader = XraReader::open(path);
    if (!reader) {
      log->warn("Could not open XRA archive {}: {}", display_path(path),
                reader.error().to_string());
      continue;
    }
    std::vector<std::string> labels = labels_of(*reader);
    if (labels.empty()) {
      log->warn("Skipping XRA archive {} because it exposes no namespaces", display_path(path));
      continue;
    }
    discovered.push_back(DiscoveredArchive{std::move(path), std::move(labels),
                                           std::make_shared<XraReader>(std::move(*reader)),
                                           discovered.size()});
  }
  handle.reset();

  // More namespaces first; ties in byte order of the path, component by
  // component, so the mount order never depends on the directory's order.
  // The walk position as the last key makes this a stable sort (std::sort
  // avoids the deprecated temporary buffer of std::stable_sort).
  std::sort(discovered.begin(), discovered.end(),
            [](const DiscoveredArchive& a, const DiscoveredArchive& b) {
              if (a.namespace_labels.size() != b.namespace_labels.size()) {
                return a.namespace_labels.size() > b.namespace_labels.size();
              }
              if (const int order = a.path.compare(b.path); order != 0) return order < 0;
              return a.walk_index < b.walk_index;
            });

  for (auto& archive : discovered) {
    mount_archive_source(archive.path, std::move(archive.reader),
                         std::move(archive.namespace_labels), sources);
  }
  return {};
}

std::expected<void, Error> mount_xra_source(const std::filesystem::path& path,
                                            std::vector<SharedResourceSource>& sources) {
  auto reader = XraReader::open(path);
  if (!reader) {
    return std::unexpected(Error(fmt::format("Could not open XRA archive {}: {}",
                                             display_path(path), reader.error().to_string())));
  }
  std::vector<std::string> labels = labels_of(*reader);
  if (labels.empty()) {
    return std::unexpected(
        Error(fmt::format("XRA archive {} exposes no namespaces.", display_path(path))));
  }
  mount_archive_source(path, std::make_shared<XraReader>(std::move(*reader)), std::move(labels),
                       sources);
  return {};
}

void mount_archive_source(const std::filesystem::path& path,
                          std::shared_ptr<const XraReader> reader,
                          std::vector<std::string> namespace_labels,
                          std::vector<SharedResourceSource>& sources) {
  const auto log = logger();
  if (log->should_log(spdlog::level::info)) {
    log->info("Mounted content source {} with namespaces [{}]", display_path(path),
              fmt::join(namespace_labels, ", "));
  }
  sources.push_back(std::move(reader));
}

} // namespace quellmark_content::repository
