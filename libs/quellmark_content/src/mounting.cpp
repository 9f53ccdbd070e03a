#include "mounting.hpp"

#include "path_rules.hpp"

#include "quellmark_dat/display_path.hpp"
#include "quellmark_dat/io_error.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <system_error>

namespace quellmark_content::repository {
namespace {

using quellmark_dat::DatError;
using quellmark_dat::DatErrorKind;
using quellmark_dat::display_path;
using quellmark_dat::XraReader;

// A logger the host registered under our name wins; otherwise the library
// makes its own on standard error. Made through the registry, it takes the
// host's formatter and the level the host set for this name.
std::shared_ptr<spdlog::logger> logger() {
  const std::string name(kLogTarget);
  if (auto registered = spdlog::get(name)) return registered;
  auto own =
      std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::stderr_sink_st>());
  spdlog::initialize_logger(own);
  return own;
}

struct DiscoveredArchive {
  std::filesystem::path path;
  std::vector<std::string> namespace_labels;
  std::shared_ptr<const XraReader> reader;
};

std::vector<std::string> labels_of(const XraReader& reader) {
  std::vector<std::string> labels;
  labels.reserve(reader.namespace_spans().size());
  for (const auto& span : reader.namespace_spans())
    labels.emplace_back(span.namespace_.as_str());
  return labels;
}

// The process, not the archive, ran out of something: skipping the archive
// would silently change which content is served.
bool exhausts_process(const DatError& error) {
  if (error.kind() != DatErrorKind::Io && error.kind() != DatErrorKind::PathError) return false;
  const auto& io = error.io_error();
  if (io.kind() != quellmark_dat::IoError::Kind::Os) return false;
  const int code = io.code();
  return code == EMFILE || code == ENFILE || code == ENOMEM;
}

Error open_failure(const std::filesystem::path& path, const DatError& error) {
  return Error(
      fmt::format("Could not open XRA archive {}: {}", display_path(path), error.to_string()));
}

Error enumeration_failure(const std::filesystem::path& dir, int code) {
  return Error(fmt::format("Could not enumerate XRA archives under {}: {}", display_path(dir),
                           quellmark_dat::IoError::from_errno(code).to_string()));
}

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// Mount order: more namespaces first, then the path in byte order component
// by component. All paths share the directory, so comparing the file names
// is that order; each key is computed once, before sorting.
struct MountKey {
  std::size_t namespace_count;
  std::string_view name;
  std::size_t walk_index;

  friend bool operator<(const MountKey& a, const MountKey& b) noexcept {
    if (a.namespace_count != b.namespace_count) return a.namespace_count > b.namespace_count;
    if (const int order = a.name.compare(b.name); order != 0) return order < 0;
    return a.walk_index < b.walk_index;
  }
};

} // namespace

std::vector<quellmark_dat::SharedResourceSource> ContentRepository::resource_sources() const {
  std::vector<quellmark_dat::SharedResourceSource> shared;
  shared.reserve(sources.size());
  for (const auto& source : sources)
    shared.push_back(source.reader);
  return shared;
}

std::expected<ContentRepository, Error>
ContentRepository::from_xra_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    return std::unexpected(Error(
        fmt::format("Expected an XRA directory but {} is not a directory.", display_path(dir))));
  }
  ContentRepository repository;
  if (auto mounted = discover_xra_mounts_in_dir(dir, repository.sources); !mounted) {
    return std::unexpected(std::move(mounted.error()));
  }
  repository.source_label = display_path(dir);
  return repository;
}

std::expected<ContentRepository, Error>
ContentRepository::from_xra_path(const std::filesystem::path& path) {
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
  ContentRepository repository;
  if (auto mounted = mount_xra_source(mounted_path, repository.sources); !mounted) {
    return std::unexpected(std::move(mounted.error()));
  }
  repository.source_label = display_path(mounted_path);
  return repository;
}

std::expected<void, Error> discover_xra_mounts_in_dir(const std::filesystem::path& dir,
                                                      std::vector<MountedSource>& sources) {
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) return std::unexpected(enumeration_failure(dir, errno));

  const auto log = logger();
  // dir / name for every entry, without copying and re-splitting the
  // directory's components each time: the separator rule of operator/.
  std::string prefix = dir.native();
  if (dir.has_filename()) prefix += '/';
  std::vector<DiscoveredArchive> discovered;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      // A failed read cannot be stepped over: the next call would ask for
      // the same entries again. Mounting what was seen so far would serve
      // content that depends on where the walk broke off.
      if (errno != 0) return std::unexpected(enumeration_failure(dir, errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;

    std::string joined;
    joined.reserve(prefix.size() + name.size());
    joined.append(prefix).append(name);
    std::filesystem::path path(std::move(joined));
    if (path_extension(path) != "xra") continue;

    // The open is non-blocking, so a FIFO or device named *.xra fails here
    // instead of stalling the walk.
    auto reader = XraReader::open(path);
    if (!reader) {
      if (exhausts_process(reader.error())) {
        return std::unexpected(open_failure(path, reader.error()));
      }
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
                                           std::make_shared<XraReader>(std::move(*reader))});
  }
  handle.reset();

  std::vector<MountKey> order;
  order.reserve(discovered.size());
  for (std::size_t i = 0; i < discovered.size(); ++i) {
    const std::string_view native = discovered[i].path.native();
    const auto slash = native.rfind('/');
    order.push_back(MountKey{discovered[i].namespace_labels.size(),
                             slash == std::string_view::npos ? native : native.substr(slash + 1),
                             i});
  }
  std::sort(order.begin(), order.end());

  sources.reserve(sources.size() + order.size());
  for (const MountKey& key : order) {
    auto& archive = discovered[key.walk_index];
    mount_archive_source(std::move(archive.path), std::move(archive.reader),
                         std::move(archive.namespace_labels), sources);
  }
  return {};
}

std::expected<void, Error> mount_xra_source(const std::filesystem::path& path,
                                            std::vector<MountedSource>& sources) {
  auto reader = XraReader::open(path);
  if (!reader) return std::unexpected(open_failure(path, reader.error()));
  std::vector<std::string> labels = labels_of(*reader);
  if (labels.empty()) {
    return std::unexpected(
        Error(fmt::format("XRA archive {} exposes no namespaces.", display_path(path))));
  }
  mount_archive_source(path, std::make_shared<XraReader>(std::move(*reader)), std::move(labels),
                       sources);
  return {};
}

void mount_archive_source(std::filesystem::path path, std::shared_ptr<const XraReader> reader,
                          std::vector<std::string> namespace_labels,
                          std::vector<MountedSource>& sources) {
  const auto log = logger();
  if (log->should_log(spdlog::level::info)) {
    log->info("Mounted content source {} with namespaces [{}]", display_path(path),
              fmt::join(namespace_labels, ", "));
  }
  sources.push_back(MountedSource{std::move(path), std::move(reader)});
}

} // namespace quellmark_content::repository
