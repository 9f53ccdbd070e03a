#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_content/radu_emote.hpp"
#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/layered_resolver.hpp"
#include "quellmark_dat/resource_source.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellmark_content::repository {

// Log target of the mounting records. The library writes no log itself:
// the host writes mount_records() under this name.
inline constexpr std::string_view kLogTarget = "quellmark_content::repository";

// One mounted archive.
class MountedSource {
public:
  MountedSource(std::string path, std::shared_ptr<const quellmark_dat::XraReader> reader)
      : path_(std::move(path)), reader_(std::move(reader)) {}
  MountedSource(const std::filesystem::path& path,
                std::shared_ptr<const quellmark_dat::XraReader> reader)
      : MountedSource(path.native(), std::move(reader)) {}

  // As mounted: the directory joined with the file name, or the archive path.
  std::filesystem::path path() const { return path_; }
  // The same path as its native text.
  const std::string& native_path() const noexcept { return path_; }
  // The path in displayed form (invalid UTF-8 shown as U+FFFD).
  std::string shown() const;
  // The opened archive; shared with any resolver built over the repository.
  const std::shared_ptr<const quellmark_dat::XraReader>& reader() const noexcept { return reader_; }
  // The archive's namespace labels in stored order.
  std::vector<std::string> namespace_labels() const;
  // "Mounted content source {} with namespaces [{}]".
  std::string message() const;

private:
  // Kept as text: a path object splits itself into components, which a
  // directory of thousands of archives pays for in memory.
  std::string path_;
  std::shared_ptr<const quellmark_dat::XraReader> reader_;
};

// An archive of a directory that was not mounted, and why.
struct SkippedArchive {
  std::filesystem::path path; // the directory joined with the file name
  std::optional<quellmark_dat::DatError>
      error; // why it did not open; none: it exposes no namespaces

  // Why it was skipped: the open error's text, or "it exposes no namespaces".
  std::string reason() const;
  // "Could not open XRA archive {}: {}" or
  // "Skipping XRA archive {} because it exposes no namespaces".
  std::string message() const;
};

// An archive opened by the host rather than from a local path (an object
// fetched from storage), handed over to be mounted by the same rules.
struct OpenedArchive {
  std::string path; // as shown: its location joined with its name
  std::expected<quellmark_dat::XraReader, quellmark_dat::DatError> reader;
  // Whether a failure to open it may be stepped over in a directory: true
  // only for the format's rejections, never for a failed fetch.
  bool skippable = false;
};

// Which archive a path that is not a directory names.
enum class PathRule {
  // The path when its extension is "xra", else the path with that
  // extension when it exists.
  ExtensionFirst,
  // The path itself when it names anything, else as ExtensionFirst.
  GivenFirst,
};

// The mounted archives, in mount order (index 0 is consulted first), and
// the archives of a directory that were skipped.
class ContentRepository {
public:
  // A directory (after following links) with from_xra_dir, anything else
  // with from_xra_path; a failure gets "failed to open XRA directory {}" or
  // "failed to open XRA path {}" over it.
  static std::expected<ContentRepository, Error> mount(const std::filesystem::path& path);
  // The same with the given rule for a path that is not a directory.
  static std::expected<ContentRepository, Error> mount(const std::filesystem::path& path,
                                                       PathRule rule);
  // Mounts every "xra" archive directly inside `dir`. Archives the format
  // rejects, entries that are no regular file and entries that vanished are
  // skipped; any other OS error fails the mount, naming the archive.
  static std::expected<ContentRepository, Error> from_xra_dir(const std::filesystem::path& dir);
  // Mounts the one archive at `path`, or at `path` with the "xra" extension.
  static std::expected<ContentRepository, Error> from_xra_path(const std::filesystem::path& path);
  // The same with the given rule.
  static std::expected<ContentRepository, Error> from_xra_path(const std::filesystem::path& path,
                                                               PathRule rule);

  // Mounts archives listed and opened by the host as from_xra_dir mounts
  // a directory's: the same skips, the same order. `label` names the
  // listing. A failure names the archive; nothing gets the directory's
  // sentence over it.
  static std::expected<ContentRepository, Error>
  from_opened_dir(std::string label, std::vector<OpenedArchive> archives);
  // Mounts the one archive opened by the host as from_xra_path would.
  static std::expected<ContentRepository, Error> from_opened_path(OpenedArchive archive);

  // The archives, in mount order.
  const std::vector<MountedSource>& sources() const noexcept { return sources_; }
  // The archives of a directory that were not mounted, in walk order.
  const std::vector<SkippedArchive>& skipped() const noexcept { return skipped_; }
  // Where the content came from, in displayed form.
  const std::optional<std::string>& source_label() const noexcept { return source_label_; }

  // The sources as a resolver takes them, in mount order.
  std::vector<quellmark_dat::SharedResourceSource> resource_sources() const;

  // Which mounted archive serves `key` (positions are those of sources()).
  // An archive whose lookup failed before the answer was settled is an
  // error naming it: serving another copy instead would hide the failure.
  std::expected<quellmark_dat::Serving, Error>
  serving(const quellmark_dat::ResourceKey& key,
          quellmark_dat::HolderScope scope = quellmark_dat::HolderScope::UpToServed) const;

  // Fetches the chat pose table and builds the soul-emote catalog; each call
  // reads the table afresh. A source before the serving one that could not
  // be read fails the call: another copy is never served in its place.
  std::expected<RaduEmoteCatalog, Error> read_radu_emote_catalog() const;

private:
  std::vector<MountedSource> sources_;
  std::vector<SkippedArchive> skipped_;
  std::optional<std::string> source_label_;
};

// The archive a path names: the path itself when its extension is "xra",
// else the path with the extension "xra" when that exists, else the error
// "Could not resolve an XRA archive from {}.". The rule of from_xra_path,
// for tools that open one archive without mounting it.
std::expected<std::filesystem::path, Error> xra_archive_path(const std::filesystem::path& path);
// The archive a path names under `rule`.
std::expected<std::filesystem::path, Error> xra_archive_path(const std::filesystem::path& path,
                                                             PathRule rule);

// One log record of a mount.
struct MountRecord {
  enum class Level { Info, Warn };
  Level level;
  std::string text;
};

// The records of a mount in the order they are written: a WARN for each
// skipped archive in walk order, then, when `with_info`, an INFO for each
// mounted archive in mount order. INFO texts are built only when asked for.
std::vector<MountRecord> mount_records(const ContentRepository& repository, bool with_info);

// "Missing asset {}:0x{:08X} ({}) ..." as a single-message error.
Error missing_asset_error(const quellmark_dat::ResourceKey& key, std::string_view label,
                          const std::optional<std::string>& source_label);

} // namespace quellmark_content::repository

namespace quellmark_content {
using repository::ContentRepository;
using repository::MountedSource;
using repository::MountRecord;
using repository::OpenedArchive;
using repository::PathRule;
using repository::SkippedArchive;
using repository::xra_archive_path;
} // namespace quellmark_content
