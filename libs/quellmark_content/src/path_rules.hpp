#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quellmark_content::repository {

// The part of the last component after its last "."; nothing for a
// component that starts with its only ".", for ".." and for no component.
std::optional<std::string> path_extension(const std::filesystem::path& path);
// Whether a path's native text names a file with the extension "xra".
bool has_xra_extension(std::string_view native);

// The path with its extension replaced by (or, without one, extended with)
// "xra"; unchanged when the last component is missing or "..".
std::filesystem::path xra_candidate_path(const std::filesystem::path& path);

} // namespace quellmark_content::repository
