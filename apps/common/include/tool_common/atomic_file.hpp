#pragma once

#include "tool_common/fd.hpp"

#include <sys/types.h>

#include <cstdint>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tool_common {

// The step of an atomic replace that failed, and its errno.
struct AtomicFailure {
  std::string_view step; // "cannot write the temporary file", ...
  int error = 0;
};

// A file written under a temporary name beside its final name and renamed
// over it once complete, so the final name holds either its old contents
// or all of the new ones. The temporary file is removed unless committed.
class AtomicFile {
public:
  // Where the file goes once committed.
  enum class Replace {
    Any,   // over whatever is there
    Absent // only when nothing has appeared there; EEXIST otherwise
  };

  // A temporary file beside `path`, with the mode `mode`. A relative
  // `path` is taken from the directory `dir_fd` (AT_FDCWD: the working
  // directory). The same directory, so the rename cannot cross file
  // systems.
  static std::expected<AtomicFile, AtomicFailure>
  create(int dir_fd, const std::filesystem::path& path, mode_t mode);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  // Appends `bytes`.
  std::expected<void, AtomicFailure> write(std::string_view bytes);
  // Writes `bytes` at `offset`, as a file written out of order.
  std::expected<void, AtomicFailure> write_at(std::uint64_t offset, std::string_view bytes);

  // Flushes the file to disk (when `durable`) and closes it: what can fail
  // before the rename, done ahead of it. commit then only renames.
  std::expected<void, AtomicFailure> complete(bool durable = true);
  // Flushes the file to disk (when `durable`), closes it and renames it
  // over its final name; the rename is flushed too when `durable`.
  std::expected<void, AtomicFailure> commit(Replace replace, bool durable = true);

  const std::string& temporary_name() const noexcept { return temp_; }

private:
  AtomicFile(int dir_fd, std::filesystem::path path, std::string temp, Fd fd)
      : dir_fd_(dir_fd), path_(std::move(path)), temp_(std::move(temp)), fd_(std::move(fd)) {}
  std::unexpected<AtomicFailure> fail(std::string_view step, int error);

  int dir_fd_;
  std::filesystem::path path_;
  std::string temp_;
  Fd fd_;
  bool done_ = false;
};

// The mode a new file gets: 0666 less the process's umask.
mode_t new_file_mode() noexcept;

} // namespace tool_common
