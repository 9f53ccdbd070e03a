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

// Name of the logger the mounting records go to. A host that registers a
// logger of this name with spdlog decides where they go; otherwise the
// library makes its own, on standard error, with the host's levels and
// formatter.
inline constexpr std::string_view kLogTarget = "quellmark_content::repository";

// One mounted archive.
struct MountedSource {
  // As mounted: the directory joined with the file name, or the archive path.
  std::filesystem::path path;
  // The opened archive; shared with any resolver built over the repository.
  std::shared_ptr<const quellmark_dat::XraReader> reader;
};

// The mounted archives, in mount order (index 0 is consulted first).
class ContentRepository {
public:
  // The archives, in mount order.
  std::vector<MountedSource> sources;
  // Where the content came from, in displayed form.
  std::optional<std::string> source_label;

  // Mounts every "xra" archive directly inside `dir`; archives that fail to
  // open are skipped with a warning unless the process itself ran out of a
  // resource.
  static std::expected<ContentRepository, Error> from_xra_dir(const std::filesystem::path& dir);
  // Mounts the one archive at `path`, or at `path` with the "xra" extension.
  static std::expected<ContentRepository, Error> from_xra_path(const std::filesystem::path& path);

  // The sources as a resolver takes them, in mount order.
  std::vector<quellmark_dat::SharedResourceSource> resource_sources() const;

  // Fetches the chat pose table through a layered resolver and builds the
  // ordered catalog; each call reads the table afresh.
  std::expected<RaduEmoteCatalog, Error> read_radu_emote_catalog() const;
};

// "Missing asset {}:0x{:08X} ({}) ..." as a single-message error.
Error missing_asset_error(const quellmark_dat::ResourceKey& key, std::string_view label,
                          const std::optional<std::string>& source_label);

} // namespace quellmark_content::repository

namespace quellmark_content {
using repository::ContentRepository;
using repository::MountedSource;
} // namespace quellmark_content
