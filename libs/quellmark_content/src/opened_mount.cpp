/*
 * Builds repositories from archives that the caller has already tried to open, each arriving as a
 * reader or an error. A directory's worth is sorted into mounted and skipped archives, while a
 * single archive must mount or the whole call fails.
 */
#include "memory_guard.hpp"
#include "mounting.hpp"

#include "quellmark_dat/display_path.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quellmark_content::repository {

std::expected<ContentRepository, Error>
ContentRepository::from_opened_dir(std::string label, std::vector<OpenedArchive> archives) {
  return guard_memory([&]() -> std::expected<ContentRepository, Error> {
    ContentRepository repository;
    for (OpenedArchive& archive : archives) {
      if (!archive.reader) {
        const std::filesystem::path path(archive.path);
        // One failure that may not be skipped ends the mount; the partly filled repository is
        // local and goes with it.
        if (!archive.skippable) return std::unexpected(open_failure(path, archive.reader.error()));
        repository.skipped_.push_back(SkippedArchive{path, std::move(archive.reader.error())});
        continue;
      }
      // Must follow the error check, since there is a reader to ask only when opening succeeded.
      if (archive.reader->namespace_spans().empty()) {
        repository.skipped_.push_back(
            SkippedArchive{std::filesystem::path(archive.path), std::nullopt});
        continue;
      }
      // The path is moved out only here, after the branches that still need it.
      repository.sources_.emplace_back(
          std::move(archive.path),
          std::make_shared<quellmark_dat::XraReader>(std::move(*archive.reader)));
    }
    // Puts the sources in mount order, whatever order the caller passed them in.
    std::sort(repository.sources_.begin(), repository.sources_.end(), mounts_before);
    repository.source_label_ = quellmark_dat::display_path(std::string_view(label));
    return repository;
  });
}

std::expected<ContentRepository, Error> ContentRepository::from_opened_path(OpenedArchive archive) {
  return guard_memory([&]() -> std::expected<ContentRepository, Error> {
    const std::filesystem::path path(archive.path);
    if (!archive.reader) return std::unexpected(open_failure(path, archive.reader.error()));
    if (archive.reader->namespace_spans().empty()) {
      // With no other archive to serve from, having no namespaces is an error here rather than a
      // skip record.
      return std::unexpected(Error(
          fmt::format("XRA archive {} {}.", quellmark_dat::display_path(path), kNoNamespaces)));
    }
    ContentRepository repository;
    repository.source_label_ = quellmark_dat::display_path(std::string_view(archive.path));
    mount_archive_source(path,
                         std::make_shared<quellmark_dat::XraReader>(std::move(*archive.reader)),
                         repository.sources_);
    return repository;
  });
}

} // namespace quellmark_content::repository
