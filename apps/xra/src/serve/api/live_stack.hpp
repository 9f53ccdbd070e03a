#pragma once

#include "serve/api/content.hpp"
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
#include <string_view>
#include <vector>

namespace xra {

// The stack xra serve answers from, mounted again when asked: the page
// learns that archives were added, removed or replaced on disk, and a
// remount takes them in at the same address. An answer under way keeps the
// mount it began with until it is sent.
class LiveStack {
public:
  // Mounts as start-up does (ServeContent::open) and watches the folders.
  static std::expected<std::unique_ptr<LiveStack>, quellmark_content::Error>
  open(std::filesystem::path stack, std::optional<std::filesystem::path> other);

  // The answer for an API path: /api/live and /api/remount here, the
  // others from the current mount.
  HttpAnswer handle(std::string_view method, std::string_view path, std::string_view query);

private:
  LiveStack() = default;
  // Takes in what the watch saw; a new list of changes is a new generation.
  void refresh();
  void adopt(std::shared_ptr<const ServeContent> content);
  HttpAnswer live();
  HttpAnswer remount();

  std::filesystem::path stack_path_;
  std::optional<std::filesystem::path> other_path_;
  std::shared_ptr<const ServeContent> content_;
  std::unique_ptr<StackWatch> watch_;
  std::vector<DiskChange> changes_;
  bool looked_ = false;                      // at the files since the mount
  std::uint64_t generation_ = 1;             // of changes_ and of the mount
  std::uint64_t mount_ = 1;                  // remounts so far, and the first mount
  std::optional<std::string> remount_error_; // of the last remount, when it failed
};

} // namespace xra
