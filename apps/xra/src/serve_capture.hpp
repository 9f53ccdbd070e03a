/*
 * Captures what a writer sends to a file descriptor by giving it an anonymous in-memory file, then
 * reading that file back whole. The text is returned only if the writer, the flush and the reads
 * succeed.
 */
#pragma once

#include "tool_common/output.hpp"

#include "quellmark_content/error.hpp"

#include <expected>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace xra {

// Runs `write(Output&)` (a command's report) into memory and returns the
// text it wrote, or its error.
template <typename Write>
std::expected<std::string, quellmark_content::Error> capture_output(Write write) {
  const int fd = ::memfd_create("xra-serve", MFD_CLOEXEC);
  if (fd < 0) return std::unexpected(quellmark_content::Error("cannot create a memory file"));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Declared after closer, so it is destroyed first, while the descriptor is still open.
  tool_common::Output out(fd, false);
  auto done = write(out);
  if (!done) return std::unexpected(std::move(done.error()));
  if (!out.flush()) return std::unexpected(quellmark_content::Error("cannot write a memory file"));
  std::string text;
  char buffer[65536];
  // pread takes its own offset, so it does not matter where the writes left the file position.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0) return std::unexpected(quellmark_content::Error("cannot read a memory file"));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

} // namespace xra
