#pragma once

#include "serve/api/mount.hpp"
#include "serve/api/mount_cache.hpp"
#include "serve/transport/http.hpp"
#include "serve/watch/disk_change.hpp"
#include "serve/watch/stack_watch.hpp"

#include "quellmark_content/error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace xra {

// The stack xra serve answers from, mounted again when asked: the page
// learns that archives were added, removed or replaced on disk, and a
// remount takes them in at the same address. An answer under way keeps the
// mount it began with until it is sent.
class LiveStack {
public:
  // Mounts as start-up does (Mount::open) and watches the folders.
  static std::expected<std::unique_ptr<LiveStack>, quellmark_content::Error>
  open(std::filesystem::path stack, std::optional<std::filesystem::path> other);

  const std::shared_ptr<const Mount>& mount() const { return mount_; }
  const std::shared_ptr<MountCache>& cache() const { return cache_; }

  // Takes in what the watch saw; a new list of changes is a new generation.
  void refresh();
  std::uint64_t generation() const { return generation_; }
  const std::vector<DiskChange>& changes() const { return changes_; }

  // /api/live: the changes, the mount's count and the last remount's error.
  HttpAnswer live() const;
  // Mounts again; a failure leaves the stack served as it was, and says why.
  HttpAnswer remount();

private:
  LiveStack() = default;
  void adopt(std::shared_ptr<const Mount> mount);

  std::shared_ptr<const Mount> mount_;
  std::shared_ptr<MountCache> cache_;
  std::unique_ptr<StackWatch> watch_;
  std::vector<DiskChange> changes_;
  bool looked_ = false;                      // at the files since the mount
  std::uint64_t generation_ = 1;             // of changes_ and of the mount
  std::uint64_t mount_count_ = 1;            // remounts so far, and the first mount
  std::optional<std::string> remount_error_; // of the last remount, when it failed
};

} // namespace xra
