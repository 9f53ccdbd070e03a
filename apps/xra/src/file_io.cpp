#include "file_io.hpp"

#include "quellmark_dat/display_path.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::IoError;

namespace {

class Fd {
public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  // Closes now and reports the result; close can report a failed write.
  int close() noexcept {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

private:
  int fd_;
};

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

} // namespace

std::expected<std::vector<std::uint8_t>, ReadError> read_file(const std::filesystem::path& path,
                                                              std::uint64_t max_size) {
  const bool from_stdin = path == "-";
  const int raw = from_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(ReadError{ReadFailure::Io, IoError::from_errno(errno)});
  Fd owned(from_stdin ? -1 : raw);

  std::vector<std::uint8_t> data;
  struct stat st {};
  if (::fstat(raw, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > max_size) {
      return std::unexpected(ReadError{ReadFailure::TooLarge});
    }
    data.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::uint8_t chunk[65536];
  while (true) {
    const ssize_t n = ::read(raw, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadError{ReadFailure::Io, IoError::from_errno(errno)});
    }
    if (n == 0) break;
    if (data.size() + static_cast<std::uint64_t>(n) > max_size) {
      return std::unexpected(ReadError{ReadFailure::TooLarge});
    }
    data.insert(data.end(), chunk, chunk + n);
  }
  return data;
}

std::expected<void, Error> write_file_atomically(const std::filesystem::path& path,
                                                 std::span<const std::uint8_t> bytes) {
  const std::string shown = quellmark_dat::display_path(path);
  const auto fail = [&](std::string what, int code) {
    return std::unexpected(
        Error(fmt::format("could not write {}", shown),
              {fmt::format("{}: {}", what, IoError::from_errno(code).to_string())}));
  };
  if (!path.has_filename()) {
    return std::unexpected(Error(fmt::format("could not write {}: the path names no file", shown)));
  }
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";

  // Same directory, so the rename cannot cross file systems.
  std::string pattern = (dir / ("." + path.filename().native() + ".tmp-XXXXXX")).native();
  const int raw = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (raw < 0) return fail("cannot create a temporary file", errno);
  Fd fd(raw);
  const std::string temp = pattern;
  const auto fail_and_remove = [&](std::string what, int code) {
    ::unlink(temp.c_str());
    return fail(std::move(what), code);
  };

  // mkstemp creates the file private; give it the mode a new file would get.
  if (::fchmod(fd.get(), 0666 & ~current_umask()) != 0) {
    return fail_and_remove("cannot set the file mode", errno);
  }
  if (!write_all(fd.get(), bytes)) return fail_and_remove("cannot write the temporary file", errno);
  if (::fsync(fd.get()) != 0) return fail_and_remove("cannot flush the temporary file", errno);
  if (fd.close() != 0) return fail_and_remove("cannot close the temporary file", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return fail_and_remove("cannot rename the temporary file into place", errno);
  }
  // Make the rename itself durable; the new file is complete either way.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

void write_stderr(std::string_view text) {
  (void)write_all(STDERR_FILENO, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void Output::write(std::string_view text) {
  constexpr std::size_t kFlushAt = 65536;
  if (buffer_.size() + text.size() < kFlushAt) {
    buffer_.append(text);
    return;
  }
  // Large writes (an entry's contents) go out without a copy.
  drain();
  if (error_ == 0 && !write_all(STDOUT_FILENO, {reinterpret_cast<const std::uint8_t*>(text.data()),
                                                text.size()})) {
    error_ = errno;
  }
}

void Output::write(std::span<const std::uint8_t> bytes) {
  write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void Output::drain() {
  std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(buffer_.data()),
                                     buffer_.size());
  if (error_ == 0 && !write_all(STDOUT_FILENO, rest)) error_ = errno;
  buffer_.clear();
}

std::expected<void, Error> Output::flush() {
  drain();
  if (error_ == 0) return {};
  return std::unexpected(
      Error("could not write to standard output", {IoError::from_errno(error_).to_string()}));
}

} // namespace xra
