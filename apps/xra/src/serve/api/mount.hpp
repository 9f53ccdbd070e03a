#pragma once

#include "serve/indexes/catalog_search.hpp"
#include "serve/watch/disk_change.hpp"
#include "serve/watch/file_stamp.hpp"

#include "quellmark_content/error.hpp"
#include "quellmark_content/radu_emote.hpp"
#include "quellmark_content/repository.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xra {

class StackWatch;

// Where archive `index` of the API's numbering is mounted: the stack's
// archives come first, then those of the command line's NEW side.
struct Slot {
  const quellmark_content::ContentRepository* stack;
  std::size_t first; // the number of the stack's first archive
  std::size_t local; // its position in the stack
};

// The stack xra serve answers from, as it was mounted. Nothing in it
// changes after open(): an answer under way holds it while a remount makes
// another, and every request reads the archives opened here, so an archive
// that changes underneath turns into error answers, never a crash.
class Mount {
public:
  // Mounts `stack` as posecat does; `other` is the second side of a diff
  // given on the command line.
  static std::expected<std::unique_ptr<const Mount>, quellmark_content::Error>
  open(const std::filesystem::path& stack, std::optional<std::filesystem::path> other);

  std::optional<Slot> slot(std::uint64_t index) const;
  std::size_t archives() const { return slots_.size(); }
  const std::string& shown(std::size_t index) const { return shown_[index]; }
  const std::shared_ptr<const quellmark_dat::XraReader>& reader(std::size_t index) const;
  // Its file now against the one mounted (compare_on_disk).
  std::string_view on_disk(std::size_t index) const;

  const quellmark_content::ContentRepository& stack() const { return repository_; }
  const std::filesystem::path& stack_path() const { return stack_path_; }
  // The command line's NEW side: its path, and the mount or why it failed.
  const std::optional<std::filesystem::path>& other_path() const { return other_path_; }
  const quellmark_content::ContentRepository* other() const { return other_ ? &*other_ : nullptr; }
  const quellmark_content::Error& other_error() const { return *other_error_; }

  // The stack's catalog and its search; when it could not be read, the
  // 500 answer's body.
  const quellmark_content::RaduEmoteCatalog* catalog() const;
  const CatalogSearch* search() const { return search_.get(); }
  const std::string& catalog_error() const { return catalog_error_; }

  // Asks `watch` to look at the folders of every mounted or skipped
  // archive, as the paths given count them.
  void watch(StackWatch& watch) const;
  // Every mounted or skipped archive no longer the file mounted, and in a
  // mounted directory every new archive, as a remount would find them.
  std::vector<DiskChange> disk_changes() const;

private:
  Mount() = default;

  std::filesystem::path stack_path_;
  std::optional<std::filesystem::path> other_path_;
  quellmark_content::ContentRepository repository_;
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
};

} // namespace xra
