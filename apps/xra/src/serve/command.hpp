#pragma once

#include "base/archive_open.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace xra {

struct ServeOptions {
  std::filesystem::path path;
  std::optional<std::filesystem::path> other; // `xra serve OLD NEW`
  std::uint16_t port = 0;
  std::string bind = "127.0.0.1";
  bool open = false;
  std::optional<std::uint64_t> max_pattern_cost; // of the find box's contents search
};

// Serves the browser view of the mounted stack until SIGINT or SIGTERM.
Result run_serve(const ServeOptions& options);

} // namespace xra
