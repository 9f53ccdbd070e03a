#include "tool_common/output.hpp"

#include "tool_common/terminal_escape.hpp"
#include "tool_common/write_all.hpp"

#include <unistd.h>

namespace tool_common {

Output::Output(int fd) noexcept : Output(fd, ::isatty(fd) == 1) {}

void Output::write(std::string_view text) {
  if (error_ != 0) return;
  if (text.size() >= kFlushThreshold) {
    // Large writes (an entry's contents) go out without a copy.
    if (!flush()) return;
    error_ = write_all(fd_, text);
    return;
  }
  buffer_.append(text.data(), text.data() + text.size());
  if (buffer_.size() >= kFlushThreshold) (void)flush();
}

void Output::write_text(std::string_view text) {
  if (escape_ && needs_terminal_escape(text)) {
    write(escape_for_terminal(text));
  } else {
    write(text);
  }
}

std::string Output::as_shown(std::string_view text) const {
  if (escape_ && needs_terminal_escape(text)) return escape_for_terminal(text);
  return std::string(text);
}

bool Output::flush() noexcept {
  if (error_ == 0 && buffer_.size() > 0) {
    error_ = write_all(fd_, std::string_view(buffer_.data(), buffer_.size()));
  }
  buffer_.clear();
  return error_ == 0;
}

} // namespace tool_common
