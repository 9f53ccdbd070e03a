#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quellmark_dat {

// A path's bytes as UTF-8, invalid sequences shown as U+FFFD, with no
// canonicalisation. Used wherever a path reaches a message.
std::string display_path(const std::filesystem::path& path);
// The same for a path's native text.
std::string display_path(std::string_view native);

} // namespace quellmark_dat
