#include "tool_common/output.hpp"

#include "quellmark_dat/display_path.hpp"
#include "tool_common/terminal_escape.hpp"
#include "tool_common/write_all.hpp"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <unistd.h>

namespace tool_common {

Output::Output(int fd) noexcept : Output(fd, ::isatty(fd) == 1) {}

int Output::put(std::string_view text) noexcept {
  if (sink_ == nullptr) return write_all(fd_, text);
  try {
    sink_->append(text);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  } catch (const std::length_error&) {
    return ENOMEM;
  }
  return 0;
}

void Output::flush_full() noexcept {
  if (!large_ && sink_ == nullptr) {
    large_ = true;
    // Into a pipe, a large output goes in a round of wake-ups for each
    // pipe-full: a larger pipe takes fewer rounds. Not a pipe, or a pipe
    // that cannot grow, stays as it is.
    const int capacity = ::fcntl(fd_, F_GETPIPE_SZ);
    if (capacity > 0 && capacity < kPipeCapacity) (void)::fcntl(fd_, F_SETPIPE_SZ, kPipeCapacity);
  }
  (void)flush();
}

void Output::write(std::string_view text) {
  if (error_ != 0) return;
  if (text.size() >= kFlushThreshold) {
    // Large writes (an entry's contents) go out without a copy.
    flush_full();
    if (error_ != 0) return;
    error_ = put(text);
    return;
  }
  buffer_.append(text.data(), text.data() + text.size());
  if (buffer_.size() >= kFlushThreshold) flush_full();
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

std::string Output::path_as_shown(std::string_view native) const {
  if (escape_) return as_shown(native);
  return quellmark_dat::display_path(native);
}

bool Output::flush() noexcept {
  if (error_ == 0 && buffer_.size() > 0) {
    error_ = put(std::string_view(buffer_.data(), buffer_.size()));
  }
  buffer_.clear();
  return error_ == 0;
}

} // namespace tool_common
