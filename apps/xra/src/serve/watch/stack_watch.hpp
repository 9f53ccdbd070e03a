#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace xra {

// Tells, without blocking, whether a file that counts for the mounted stack
// was added, removed, replaced or written in the folders it lies in. The
// kernel queues the events (inotify); changed() reads what is queued, so
// the server asks it when a client wants to know and never waits on it.
class StackWatch {
public:
  StackWatch();
  ~StackWatch();
  StackWatch(const StackWatch&) = delete;
  StackWatch& operator=(const StackWatch&) = delete;

  // Watches the files of `dir` named `name`.
  void watch_file(const std::filesystem::path& dir, const std::string& name);
  // Watches every file of `dir` a directory mount takes: "xra" extension.
  void watch_archives(const std::filesystem::path& dir);

  // False when the kernel would not watch every folder asked for: then
  // nothing can be learned from changed(), and the caller looks itself.
  bool active() const { return fd_ >= 0 && complete_; }

  // Whether a file that counts was touched, or a watched folder went
  // away, since the last call.
  bool changed();

private:
  struct Folder {
    bool archives = false;          // every *.xra counts
    std::vector<std::string> names; // else these
  };
  int add(const std::filesystem::path& dir);
  bool counts(const Folder& folder, const std::string& name) const;

  int fd_ = -1;
  bool complete_ = true;
  std::map<int, Folder> folders_; // by watch descriptor
};

} // namespace xra
