/*
 * Turns a file system path into text for messages, replacing what is not valid UTF-8.
 */
#include "quellmark_dat/display_path.hpp"

#include "quellmark_dat/utf8.hpp"

namespace quellmark_dat {

std::string display_path(const std::filesystem::path& path) {
  return display_path(std::string_view(path.native()));
}

std::string display_path(std::string_view native) {
  return to_utf8_lossy(native);
}

} // namespace quellmark_dat
