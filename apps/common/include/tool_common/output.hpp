#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tool_common {

// Buffered writer for a file descriptor: text collects in memory and goes
// out in large writes. The first failed write is remembered as a value and
// everything after it is dropped.
//
// Text of the tool's own goes through write() and print(); text that comes
// from an archive or a file name goes through write_text(), which escapes
// it when the descriptor is a terminal and passes it unchanged otherwise.
class Output {
public:
  // Escapes archive text when `fd` is a terminal.
  explicit Output(int fd) noexcept;
  Output(int fd, bool escape) noexcept : fd_(fd), escape_(escape) {}
  // Collects into `sink` instead, unescaped, for a writer whose answer is
  // sent elsewhere (the browser view's API).
  explicit Output(std::string& sink) noexcept : fd_(-1), escape_(false), sink_(&sink) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { (void)flush(); }

  template <typename... Args> void print(fmt::format_string<Args...> format, Args&&... args) {
    if (error_ != 0) return;
    fmt::format_to(std::back_inserter(buffer_), format, std::forward<Args>(args)...);
    if (buffer_.size() >= kFlushThreshold) flush_full();
  }

  void write(std::string_view text);
  void write(std::span<const std::uint8_t> bytes) {
    write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  void write_text(std::string_view text);
  // Text laid out in place, for output of a million rows: room for up to
  // `most` bytes at the end of the buffer, then commit(end) keeps the bytes
  // written before `end`.
  char* reserve(std::size_t most) {
    const auto size = buffer_.size();
    buffer_.try_resize(size + most);
    return buffer_.data() + size;
  }
  void commit(const char* end) {
    buffer_.try_resize(static_cast<std::size_t>(end - buffer_.data()));
    if (error_ != 0) {
      buffer_.clear();
    } else if (buffer_.size() >= kFlushThreshold) {
      flush_full();
    }
  }
  // Room for about `bytes` more, up to what is written out at once: taken
  // in one step rather than grown by halves as output of many rows comes.
  void expect(std::size_t bytes) {
    buffer_.reserve(buffer_.size() + std::min(bytes, kFlushThreshold));
  }
  // `text` as write_text() would write it, for text that is laid out
  // before it is written (padded columns).
  std::string as_shown(std::string_view text) const;
  // A path given as its native bytes, as it is shown: on a terminal escaped
  // like archive text, so each byte that is not UTF-8 shows as \xHH and no
  // two names look alike; elsewhere in its displayed form (U+FFFD for each
  // invalid sequence).
  std::string path_as_shown(std::string_view native) const;
  void write_path(std::string_view native) { write(path_as_shown(native)); }

  // Writes out what is buffered; false once any write has failed.
  bool flush() noexcept;

  bool escapes() const noexcept { return escape_; }
  bool failed() const noexcept { return error_ != 0; }
  // errno of the first failed write, 0 when none failed.
  int error() const noexcept { return error_; }

private:
  static constexpr std::size_t kFlushThreshold = 64 * 1024;
  // What a pipe should hold once the output has outgrown one buffer.
  static constexpr int kPipeCapacity = 256 * 1024;

  // Writes out a full buffer; the first time, readies the descriptor for
  // more to come.
  void flush_full() noexcept;
  // Writes `text` out whole; errno on failure, 0 otherwise.
  int put(std::string_view text) noexcept;

  int fd_;
  bool escape_;
  std::string* sink_ = nullptr;
  bool large_ = false; // a full buffer has been written
  int error_ = 0;
  fmt::memory_buffer buffer_;
};

} // namespace tool_common
