#pragma once

#include <unistd.h>

#include <utility>

namespace tool_common {

// An owned file descriptor, closed when dropped.
class Fd {
public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The descriptor, still owned.
  int get() const noexcept { return fd_; }
  // Closes now and reports the result: close can report a failed write.
  int close() noexcept {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

private:
  int fd_;
};

} // namespace tool_common
