#include "mounting.hpp"

#include "memory_guard.hpp"

#include "path_rules.hpp"

#include "quellmark_dat/display_path.hpp"
#include "quellmark_dat/io_error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>

namespace quellmark_content::repository {
namespace {

using quellmark_dat::DatError;
using quellmark_dat::display_path;
using quellmark_dat::XraReader;

std::vector<std::string> labels_of(const XraReader& reader) {
  std::vector<std::string> labels;
  labels.reserve(reader.namespace_spans().size());
  for (const auto& span : reader.namespace_spans())
    labels.emplace_back(span.namespace_.as_str());
  return labels;
}

Error enumeration_failure(const std::filesystem::path& dir, int code) {
  return Error::from_errno(code).quoted(
      fmt::format("Could not enumerate XRA archives under {}: ", display_path(dir)));
}

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// An archive entry that did not open, and whether the walk may step over it.
struct EntryFailure {
  DatError error;
  bool skippable;
};

// Whether the entry `name` is gone or is no regular file: what failed to
// open it then says nothing about the archives being served.
bool gone_or_not_regular(int dir_fd, const char* name) {
  struct stat info{};
  if (::fstatat(dir_fd, name, &info, 0) != 0) {
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
  }
  return !S_ISREG(info.st_mode);
}

// Whether an OS error on the entry `name` may be stepped over. The process
// running out of something never may; otherwise only an entry that is gone
// or is no regular file (a directory or FIFO named *.xra) may.
bool skippable_os_error(int code, int dir_fd, const char* name) {
  if (code == EMFILE || code == ENFILE || code == ENOMEM) return false;
  return code == ENOENT || gone_or_not_regular(dir_fd, name);
}

// Opens the entry `name` of the directory being walked, whose path is
// `path`: the kernel then looks up one component, not the whole path again
// for every archive. Only the format's rejections, entries that are no
// regular file and entries that vanished since the listing are skipped:
// skipping a regular archive over an OS error would silently change which
// content is served. The file's type is asked only after a failure, so a
// mount that succeeds makes no extra system call.
std::expected<XraReader, EntryFailure> open_entry(DIR* dir, const char* name,
                                                  const std::string& path) {
  const int dir_fd = ::dirfd(dir);
  auto file = quellmark_dat::ReadOnlyFile::open_at(dir_fd, name);
  if (!file) {
    const bool skippable = skippable_os_error(file.error().code(), dir_fd, name);
    return std::unexpected(
        EntryFailure{DatError::path_error(std::filesystem::path(path), file.error()), skippable});
  }
  auto reader =
      XraReader::from_source(std::make_unique<quellmark_dat::ReadOnlyFile>(std::move(*file)));
  if (!reader) {
    // A read that ran out of bytes is the file's shape, not the system's.
    const auto code = reader.error().os_error();
    const bool skippable = !code || skippable_os_error(*code, dir_fd, name);
    return std::unexpected(EntryFailure{std::move(reader.error()), skippable});
  }
  return std::move(*reader);
}

std::string_view file_name(const MountedSource& source) noexcept {
  const std::string_view native = source.native_path();
  const auto slash = native.rfind('/');
  return slash == std::string_view::npos ? native : native.substr(slash + 1);
}

} // namespace

Error open_failure(const std::filesystem::path& path, const DatError& error) {
  return Error::from_dat(error).quoted(
      fmt::format("Could not open XRA archive {}: ", display_path(path)));
}

// Mount order: more namespaces first, then the path in byte order component
// by component. All paths share the directory, so comparing the file names
// is that order, and no two are equal.
bool mounts_before(const MountedSource& a, const MountedSource& b) noexcept {
  const std::size_t a_count = a.reader()->namespace_spans().size();
  const std::size_t b_count = b.reader()->namespace_spans().size();
  if (a_count != b_count) return a_count > b_count;
  return file_name(a) < file_name(b);
}

std::string MountedSource::shown() const {
  return display_path(std::string_view(path_));
}

std::vector<std::string> MountedSource::namespace_labels() const {
  return labels_of(*reader_);
}

std::string MountedSource::message() const {
  return fmt::format("Mounted content source {} with namespaces [{}]", shown(),
                     fmt::join(namespace_labels(), ", "));
}

std::string SkippedArchive::reason() const {
  if (error) return error->to_string();
  return fmt::format("it {}", kNoNamespaces);
}

std::string SkippedArchive::message() const {
  if (error) return open_failure(path, *error).message();
  return fmt::format("Skipping XRA archive {} because {}", display_path(path), reason());
}

std::vector<MountRecord> mount_records(const ContentRepository& repository, bool with_info) {
  std::vector<MountRecord> records;
  records.reserve(repository.skipped().size() + (with_info ? repository.sources().size() : 0));
  for (const SkippedArchive& skipped : repository.skipped())
    records.push_back({MountRecord::Level::Warn, skipped.message()});
  if (with_info) {
    for (const MountedSource& source : repository.sources())
      records.push_back({MountRecord::Level::Info, source.message()});
  }
  return records;
}

std::vector<quellmark_dat::SharedResourceSource> ContentRepository::resource_sources() const {
  std::vector<quellmark_dat::SharedResourceSource> shared;
  shared.reserve(sources_.size());
  for (const auto& source : sources_)
    shared.push_back(source.reader());
  return shared;
}

std::expected<ContentRepository, Error>
ContentRepository::mount(const std::filesystem::path& path) {
  return mount(path, PathRule::ExtensionFirst);
}

std::expected<ContentRepository, Error> ContentRepository::mount(const std::filesystem::path& path,
                                                                 PathRule rule) {
  return guard_memory([&]() -> std::expected<ContentRepository, Error> {
    // A path whose status cannot be read is not a directory; the path mount
    // then reports what is wrong with it.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      auto repository = from_xra_dir(path);
      if (!repository) {
        return std::unexpected(
            std::move(repository.error())
                .context(fmt::format("failed to open XRA directory {}", display_path(path))));
      }
      return repository;
    }
    auto repository = from_xra_path(path, rule);
    if (!repository) {
      return std::unexpected(
          std::move(repository.error())
              .context(fmt::format("failed to open XRA path {}", display_path(path))));
    }
    return repository;
  });
}

std::expected<ContentRepository, Error>
ContentRepository::from_xra_dir(const std::filesystem::path& dir) {
  return guard_memory([&]() -> std::expected<ContentRepository, Error> {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
      return std::unexpected(Error(
          fmt::format("Expected an XRA directory but {} is not a directory.", display_path(dir))));
    }
    ContentRepository repository;
    if (auto mounted = discover_xra_mounts_in_dir(dir, repository.sources_, repository.skipped_);
        !mounted) {
      return std::unexpected(std::move(mounted.error()));
    }
    repository.source_label_ = display_path(dir);
    return repository;
  });
}

std::expected<std::filesystem::path, Error> xra_archive_path(const std::filesystem::path& path) {
  if (path_extension(path) == "xra") return path;
  std::filesystem::path candidate = xra_candidate_path(path);
  // Any kind of entry will do here; the open decides whether it is an archive.
  struct stat info{};
  if (::stat(candidate.c_str(), &info) != 0) {
    return std::unexpected(
        Error(fmt::format("Could not resolve an XRA archive from {}.", display_path(path))));
  }
  return candidate;
}

std::expected<std::filesystem::path, Error> xra_archive_path(const std::filesystem::path& path,
                                                             PathRule rule) {
  struct stat info{};
  if (rule == PathRule::GivenFirst && ::stat(path.c_str(), &info) == 0) return path;
  return xra_archive_path(path);
}

std::expected<ContentRepository, Error>
ContentRepository::from_xra_path(const std::filesystem::path& path) {
  return from_xra_path(path, PathRule::ExtensionFirst);
}

std::expected<ContentRepository, Error>
ContentRepository::from_xra_path(const std::filesystem::path& path, PathRule rule) {
  return guard_memory([&]() -> std::expected<ContentRepository, Error> {
    auto mounted_path = xra_archive_path(path, rule);
    if (!mounted_path) return std::unexpected(std::move(mounted_path.error()));
    ContentRepository repository;
    if (auto mounted = mount_xra_source(*mounted_path, repository.sources_); !mounted) {
      return std::unexpected(std::move(mounted.error()));
    }
    repository.source_label_ = display_path(*mounted_path);
    return repository;
  });
}

std::expected<void, Error> discover_xra_mounts_in_dir(const std::filesystem::path& dir,
                                                      std::vector<MountedSource>& sources,
                                                      std::vector<SkippedArchive>& skipped) {
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) return std::unexpected(enumeration_failure(dir, errno));

  // dir / name for every entry, without copying and re-splitting the
  // directory's components each time: the separator rule of operator/.
  std::string prefix = dir.native();
  if (dir.has_filename()) prefix += '/';
  // The archives go straight into `sources`, as text and reader only, and
  // are put in mount order where they lie. A walk that fails adds none.
  const std::size_t first_new = sources.size();
  const auto fail = [&](Error error) -> std::expected<void, Error> {
    sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(first_new), sources.end());
    return std::unexpected(std::move(error));
  };
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      // A failed read cannot be stepped over: the next call would ask for
      // the same entries again. Mounting what was seen so far would serve
      // content that depends on where the walk broke off.
      if (errno != 0) return fail(enumeration_failure(dir, errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;

    std::string joined;
    joined.reserve(prefix.size() + name.size());
    joined.append(prefix).append(name);
    if (!has_xra_extension(joined)) continue;

    // The open is non-blocking, so a FIFO or device named *.xra fails here
    // instead of stalling the walk.
    auto reader = open_entry(handle.get(), entry->d_name, joined);
    if (!reader) {
      const std::filesystem::path path(std::move(joined));
      if (!reader.error().skippable) return fail(open_failure(path, reader.error().error));
      skipped.push_back(SkippedArchive{path, std::move(reader.error().error)});
      continue;
    }
    if (reader->namespace_spans().empty()) {
      skipped.push_back(SkippedArchive{std::filesystem::path(std::move(joined)), std::nullopt});
      continue;
    }
    sources.emplace_back(std::move(joined), std::make_shared<XraReader>(std::move(*reader)));
  }
  handle.reset();

  std::sort(sources.begin() + static_cast<std::ptrdiff_t>(first_new), sources.end(), mounts_before);
  return {};
}

std::expected<void, Error> mount_xra_source(const std::filesystem::path& path,
                                            std::vector<MountedSource>& sources) {
  auto reader = XraReader::open(path);
  if (!reader) return std::unexpected(open_failure(path, reader.error()));
  if (reader->namespace_spans().empty()) {
    return std::unexpected(
        Error(fmt::format("XRA archive {} {}.", display_path(path), kNoNamespaces)));
  }
  mount_archive_source(path, std::make_shared<XraReader>(std::move(*reader)), sources);
  return {};
}

void mount_archive_source(std::filesystem::path path, std::shared_ptr<const XraReader> reader,
                          std::vector<MountedSource>& sources) {
  sources.emplace_back(std::move(path), std::move(reader));
}

} // namespace quellmark_content::repository
