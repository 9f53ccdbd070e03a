#include "serve/api/mount.hpp"
#include "serve/watch/stack_watch.hpp"

#include "quellmark_dat/display_path.hpp"

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <set>

// What the mounted stack's files on disk have become since the mount.
namespace xra {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// A skipped archive that could not even be looked at when mounted is a
// change only once something is there.
std::string_view skipped_on_disk(const std::optional<FileStamp>& mounted,
                                 const std::filesystem::path& path) {
  if (!mounted) return FileStamp::at(path) ? "added" : "same";
  return compare_on_disk(mounted, path);
}

// As a directory mount counts its files: the part after the name's last
// dot, a dot that does not start the name, is "xra".
bool names_archive(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "xra";
}

// The paths of a directory's archives, joined as the mount joins them.
std::vector<std::string> archives_in(const std::filesystem::path& dir) {
  std::vector<std::string> paths;
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) return paths;
  std::string prefix = dir.native();
  if (dir.has_filename()) prefix += '/';
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && names_archive(name)) paths.push_back(prefix + entry->d_name);
  }
  return paths;
}

} // namespace

std::string_view Mount::on_disk(std::size_t index) const {
  const Slot& at = slots_[index];
  return compare_on_disk(stamps_[index], at.stack->sources()[at.local].path());
}

void Mount::watch(StackWatch& watch) const {
  const auto side = [&](const std::filesystem::path& given, bool directory,
                        const quellmark_content::ContentRepository& repository) {
    if (directory) return watch.watch_archives(given);
    // The archive mounted, and the name given: a path without the
    // extension is taken as it is once it names a file.
    for (const auto& source : repository.sources()) {
      const std::filesystem::path path = source.path();
      watch.watch_file(path.parent_path(), path.filename().native());
    }
    watch.watch_file(given.parent_path(), given.filename().native());
  };
  side(stack_path_, stack_is_dir_, repository_);
  if (other_path_ && other_) side(*other_path_, other_is_dir_, *other_);
}

std::vector<DiskChange> Mount::disk_changes() const {
  std::vector<DiskChange> changes;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const std::string_view state = on_disk(i);
    if (state != "same") changes.push_back({shown_[i], state, i});
  }
  const auto side = [&](const std::filesystem::path& given, bool directory,
                        const quellmark_content::ContentRepository& repository,
                        const std::vector<std::optional<FileStamp>>& skipped_stamps) {
    std::set<std::string> known;
    for (const auto& source : repository.sources())
      known.insert(source.native_path());
    for (std::size_t i = 0; i < repository.skipped().size(); ++i) {
      const auto& path = repository.skipped()[i].path;
      known.insert(path.native());
      const std::string_view state = skipped_on_disk(skipped_stamps[i], path);
      if (state != "same") changes.push_back({quellmark_dat::display_path(path), state, {}});
    }
    if (!directory) return;
    for (const std::string& path : archives_in(given)) {
      if (!known.contains(path)) {
        changes.push_back({quellmark_dat::display_path(std::filesystem::path(path)), "added", {}});
      }
    }
  };
  side(stack_path_, stack_is_dir_, repository_, skipped_stamps_);
  if (other_path_ && other_) side(*other_path_, other_is_dir_, *other_, other_skipped_stamps_);
  std::stable_sort(changes.begin(), changes.end(), [](const DiskChange& a, const DiskChange& b) {
    return a.index.has_value() && !b.index.has_value();
  });
  return changes;
}

} // namespace xra
