#include "quellmark_dat/display_path.hpp"

#include "quellmark_dat/utf8.hpp"

namespace quellmark_dat {

std::string display_path(const std::filesystem::path& path) {
  return to_utf8_lossy(path.native());
}

} // namespace quellmark_dat
