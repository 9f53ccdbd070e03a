#include "serve/watch/file_stamp.hpp"

namespace xra {

std::string_view compare_on_disk(const std::optional<FileStamp>& mounted,
                                 const std::filesystem::path& path) {
  const auto now = FileStamp::at(path);
  if (!now || !mounted) return "missing";
  if (now->device != mounted->device || now->inode != mounted->inode) return "replaced";
  if (*now != *mounted) return "changed";
  return "same";
}

} // namespace xra
