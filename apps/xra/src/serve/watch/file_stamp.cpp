#include "serve/watch/file_stamp.hpp"

#include "tool_common/remote_environment.hpp"

namespace xra {

std::string_view compare_on_disk(const std::optional<FileStamp>& mounted,
                                 const std::filesystem::path& path) {
  // A remote object has no file here: its ETag pins the version read, and
  // a change ends the read that meets it.
  if (!mounted && tool_common::is_remote_path(path)) return "same";
  const auto now = FileStamp::at(path);
  if (!now || !mounted) return "missing";
  if (now->device != mounted->device || now->inode != mounted->inode) return "replaced";
  if (*now != *mounted) return "changed";
  return "same";
}

} // namespace xra
