#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace posecat {

// Buffered writer for a file descriptor: lines collect in memory and go
// out in large writes. The first failed write is remembered and everything
// after it is dropped.
class Output {
public:
  explicit Output(int fd) noexcept : fd_(fd) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  template <typename... Args> void print(fmt::format_string<Args...> format, Args&&... args) {
    if (error_ != 0) return;
    fmt::format_to(std::back_inserter(buffer_), format, std::forward<Args>(args)...);
    if (buffer_.size() >= kFlushThreshold) flush();
  }

  void write(std::string_view text);

  // Writes out what is buffered; false once any write has failed.
  bool flush() noexcept;

  bool failed() const noexcept { return error_ != 0; }
  // errno of the first failed write, 0 when none failed.
  int error() const noexcept { return error_; }

private:
  static constexpr std::size_t kFlushThreshold = 64 * 1024;

  int fd_;
  int error_ = 0;
  fmt::memory_buffer buffer_;
};

// Writes all of `text` to `fd`, retrying after interruptions; the errno of
// a failure, 0 on success.
int write_all(int fd, std::string_view text) noexcept;

} // namespace posecat
