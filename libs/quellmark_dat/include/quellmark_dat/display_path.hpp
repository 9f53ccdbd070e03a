#pragma once

#include <filesystem>
#include <string>

namespace quellmark_dat {

// A path's bytes as UTF-8, invalid sequences shown as U+FFFD, with no
// canonicalisation. Used wherever a path reaches a message.
std::string display_path(const std::filesystem::path& path);

} // namespace quellmark_dat
