#include "serve/watch/stack_watch.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace xra {

namespace {

// Whatever can make another file sit at an archive's name, or change the
// one there: a write, a rename in or out, a new or deleted file, and the
// folder itself going away.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                  IN_MOVE_SELF | IN_ONLYDIR;

// As a directory mount counts its files: the part after the name's last
// dot, a dot that does not start the name, is "xra".
bool has_xra_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 &&
         name.compare(dot + 1, std::string::npos, "xra") == 0;
}

} // namespace

StackWatch::StackWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

StackWatch::~StackWatch() {
  if (fd_ >= 0) ::close(fd_);
}

int StackWatch::add(const std::filesystem::path& dir) {
  if (fd_ < 0) return -1;
  const std::filesystem::path folder = dir.empty() ? std::filesystem::path(".") : dir;
  const int wd = ::inotify_add_watch(fd_, folder.c_str(), kEvents);
  if (wd < 0) complete_ = false;
  return wd;
}

void StackWatch::watch_file(const std::filesystem::path& dir, const std::string& name) {
  const int wd = add(dir);
  if (wd < 0) return;
  auto& names = folders_[wd].names;
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

void StackWatch::watch_archives(const std::filesystem::path& dir) {
  const int wd = add(dir);
  if (wd >= 0) folders_[wd].archives = true;
}

bool StackWatch::counts(const Folder& folder, const std::string& name) const {
  if (folder.archives && has_xra_extension(name)) return true;
  return std::find(folder.names.begin(), folder.names.end(), name) != folder.names.end();
}

bool StackWatch::changed() {
  if (fd_ < 0) return false;
  bool touched = false;
  alignas(inotify_event) std::array<char, 16384> buffer;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break; // EAGAIN: nothing more is queued
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buffer.data() + at, sizeof event);
      const char* name = buffer.data() + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      // Events were lost, or a folder was removed or moved away: anything
      // may have changed.
      if (event.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        touched = true;
        // A folder no longer watched tells nothing more.
        if (event.mask & IN_IGNORED) {
          folders_.erase(event.wd);
          complete_ = false;
        }
        continue;
      }
      const auto folder = folders_.find(event.wd);
      if (folder == folders_.end() || event.len == 0) continue;
      if (counts(folder->second, std::string(name, ::strnlen(name, event.len)))) touched = true;
    }
  }
  return touched;
}

} // namespace xra
