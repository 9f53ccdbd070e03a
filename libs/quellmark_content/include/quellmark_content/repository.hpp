#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_content/radu_emote.hpp"
#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/resource_source.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellmark_content::repository {

// Name of the logger the mounting records go to.
inline constexpr std::string_view kLogTarget = "quellmark_content::repository";

// The mounted archives, in mount order (index 0 is consulted first).
class ContentRepository {
public:
  std::vector<quellmark_dat::SharedResourceSource> sources;
  // Where the content came from, in displayed form.
  std::optional<std::string> source_label;

  static std::expected<ContentRepository, Error> from_xra_dir(const std::filesystem::path& dir);
  static std::expected<ContentRepository, Error> from_xra_path(const std::filesystem::path& path);

  // Fetches the chat pose table through a layered resolver and builds the
  // ordered catalog; each call reads the table afresh.
  std::expected<RaduEmoteCatalog, Error> read_radu_emote_catalog() const;
};

// Opens, orders and mounts the "xra" archives directly inside `dir`.
std::expected<void, Error> discover_xra_mounts_in_dir(const std::filesystem::path& dir,
                                                     std::vector<quellmark_dat::SharedResourceSource>& sources);

// Opens the archive at `path` and appends it; appends nothing on failure.
std::expected<void, Error> mount_xra_source(const std::filesystem::path& path,
                                           std::vector<quellmark_dat::SharedResourceSource>& sources);

// Announces the opened archive (INFO) and appends it.
void mount_archive_source(const std::filesystem::path& path,
                          std::shared_ptr<const quellmark_dat::XraReader> reader,
                          std::vector<std::string> namespace_labels,
                          std::vector<quellmark_dat::SharedResourceSource>& sources);

// "Missing asset {}:0x{:08X} ({}) ..." as a single-message error.
Error missing_asset_error(const quellmark_dat::ResourceKey& key, std::string_view label,
                          const std::optional<std::string>& source_label);

// The part of the last component after its last "."; nothing for a
// component that starts with its only ".", for ".." and for no component.
std::optional<std::string> path_extension(const std::filesystem::path& path);

// The path with its extension replaced by (or, without one, extended with)
// "xra"; unchanged when the last component is missing or "..".
std::filesystem::path xra_candidate_path(const std::filesystem::path& path);

} // namespace quellmark_content::repository

namespace quellmark_content {
using repository::ContentRepository;
}
