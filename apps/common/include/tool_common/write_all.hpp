#pragma once

#include <cerrno>
#include <string_view>

namespace tool_common {

// Writes all of `text` to `fd`, retrying after interruptions and short
// writes; the errno of a failure, 0 on success.
int write_all(int fd, std::string_view text) noexcept;

// True for the error of a reader that went away (a closed pipe): a tool
// ends quietly then, whether SIGPIPE is ignored or not.
constexpr bool reader_gone(int error) noexcept {
  return error == EPIPE;
}

} // namespace tool_common
