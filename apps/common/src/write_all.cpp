/*
 * Writes a whole text to a descriptor, going on after short writes and interrupted calls, and
 * returns 0 or the errno of the failure.
 */
#include "tool_common/write_all.hpp"

#include <cerrno>
#include <unistd.h>

namespace tool_common {

int write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int pwrite_all(int fd, std::string_view text, std::uint64_t offset) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::pwrite(fd, text.data(), text.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
    // After 4 of 10 bytes at offset 100, the other 6 go to 104.
    offset += static_cast<std::uint64_t>(written);
  }
  return 0;
}

} // namespace tool_common
