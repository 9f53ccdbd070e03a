#pragma once

#include "serve/catalog_search.hpp"
#include "serve/disk_change.hpp"
#include "serve/serve_body.hpp"
#include "serve/serve_diff.hpp"
#include "serve/serve_file_stamp.hpp"
#include "serve/serve_http.hpp"

#include "quellmark_content/error.hpp"
#include "quellmark_content/radu_emote.hpp"
#include "quellmark_content/repository.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xra {

struct AddressedEntry;
class StackWatch;

// What /api/stack adds about the disk since the mount.
struct StackNews {
  std::uint64_t generation = 0;
  std::vector<std::string> added; // displayed paths of new archives of a mounted directory
};

// A chat pose table decoded for the entry view, or why it could not be.
struct DecodedTable {
  std::size_t archive; // the number of the archive it is read from
  std::unique_ptr<const quellmark_content::RaduEmoteCatalog> catalog;
  std::string error; // when there is no catalog
};

// The mounted stack behind `xra serve` and the JSON API over it. Mounted
// once; every request reads the archives afresh, so an archive that
// changes underneath turns into error answers, never a crash.
class ServeContent {
public:
  // Mounts `stack` as posecat does; `other` is the second side of a diff
  // given on the command line.
  static std::expected<std::unique_ptr<ServeContent>, quellmark_content::Error>
  open(const std::filesystem::path& stack, std::optional<std::filesystem::path> other);

  // The answer for an API path ("/api/...") and its query; /api/stack
  // adds `news`.
  HttpAnswer handle(std::string_view path, std::string_view query,
                    const StackNews& news = {}) const;

  // Asks `watch` to look at the folders of every mounted or skipped
  // archive, as the paths given count them.
  void watch(StackWatch& watch) const;
  // Every mounted or skipped archive no longer the file mounted, and in a
  // mounted directory every new archive, as a remount would find them.
  std::vector<DiskChange> disk_changes() const;
  // Why the command line's NEW side could not be mounted, when it was given
  // and could not.
  const std::optional<quellmark_content::Error>& other_error() const { return other_error_; }

private:
  ServeContent() = default;

  // 409 when an archive the request reads was written to since the mount:
  // its open file no longer holds the bytes its mounted index describes.
  std::optional<HttpAnswer> refuse_rewritten(std::string_view path, std::string_view query) const;
  std::string_view on_disk(std::size_t index) const;
  HttpAnswer stack(const StackNews& news) const;
  HttpAnswer archive(std::string_view query) const;
  HttpAnswer entry(std::string_view query) const;
  HttpAnswer raw(std::string_view query) const;
  HttpAnswer compare(std::string_view query) const;
  HttpAnswer conflicts(std::string_view query) const;
  HttpAnswer catalog(std::string_view query) const;
  HttpAnswer token(std::string_view query) const;
  HttpAnswer diff(std::string_view query) const;
  HttpAnswer which(std::string_view query) const;
  HttpAnswer find(std::string_view query) const;
  HttpAnswer grep(std::string_view query) const;

  // Where archive `index` of the API's numbering is mounted: the stack's
  // archives come first, then those of the command line's NEW side.
  struct Slot {
    const quellmark_content::ContentRepository* stack;
    std::size_t first; // the number of the stack's first archive
    std::size_t local; // its position in the stack
  };
  std::optional<Slot> slot(std::uint64_t index) const;
  void archive_json(tool_common::JsonWriter& json, std::size_t index) const;
  // The entry the query's archive (the parameter `archive` names), ns and
  // id name; the refusal otherwise.
  std::expected<AddressedEntry, HttpAnswer> addressed(std::string_view query,
                                                      std::string_view archive = "archive") const;
  // The serving record of the key in the stack of `stack`, as members of
  // an open object: "key", "served_by", "reason", "holders".
  void serving_json(tool_common::JsonWriter& json, const Slot& stack, std::string_view label,
                    std::uint32_t id) const;

  std::filesystem::path stack_path_;
  std::optional<std::filesystem::path> other_path_;
  quellmark_content::ContentRepository repository_;
  // The second side of the command line's diff, mounted with the stack;
  // its error when it could not be.
  std::optional<quellmark_content::ContentRepository> other_;
  std::optional<quellmark_content::Error> other_error_;
  std::vector<Slot> slots_;                      // per archive number
  std::vector<std::string> shown_;               // displayed path per archive number
  std::vector<std::optional<FileStamp>> stamps_; // per archive number, at mount
  // Per side (stack, NEW): whether it is a directory, and the stamps of
  // its skipped archives at mount.
  bool stack_is_dir_ = false;
  bool other_is_dir_ = false;
  std::vector<std::optional<FileStamp>> skipped_stamps_;
  std::vector<std::optional<FileStamp>> other_skipped_stamps_;
  std::optional<quellmark_content::RaduEmoteCatalog> catalog_;
  std::unique_ptr<CatalogSearch> search_; // over catalog_
  std::string catalog_error_;
  // The entry view's decoded chat pose table, for one archive. Holds the
  // whole table, so only a table of bounded size is decoded.
  mutable std::optional<DecodedTable> table_cache_;
  // The last diff asked for: its pages and filters need no second run.
  mutable std::unique_ptr<DiffChanges> diff_cache_;
};

} // namespace xra
