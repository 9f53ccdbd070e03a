/*
 * Reads a file's identity, size and modification time with stat, and later sets a fresh reading of
 * the same path against the stored one.
 */
#include "serve/serve_file_stamp.hpp"

#include <sys/stat.h>

namespace xra {

std::optional<FileStamp> FileStamp::of(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string_view compare_on_disk(const std::optional<FileStamp>& mounted,
                                 const std::filesystem::path& path) {
  const auto now = FileStamp::of(path);
  if (!now || !mounted) return "missing";
  // Identity is tested first: a new file renamed over the path usually differs in size or time
  // too, and would otherwise be reported as changed.
  if (now->device != mounted->device || now->inode != mounted->inode) return "replaced";
  if (*now != *mounted) return "changed";
  return "same";
}

} // namespace xra
