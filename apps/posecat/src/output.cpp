/*
 * Collects text in a buffer and writes it to a file descriptor, keeping the first error and
 * dropping whatever follows it.
 */
#include "output.hpp"

#include <cerrno>
#include <unistd.h>

namespace posecat {

int write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take only part of the text; the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

void Output::write(std::string_view text) {
  if (error_ != 0) return;
  buffer_.append(text.data(), text.data() + text.size());
  if (buffer_.size() >= kFlushThreshold) flush();
}

bool Output::flush() noexcept {
  if (error_ == 0 && buffer_.size() > 0) {
    error_ = write_all(fd_, std::string_view(buffer_.data(), buffer_.size()));
  }
  // Cleared on failure too.
  buffer_.clear();
  return error_ == 0;
}

} // namespace posecat
