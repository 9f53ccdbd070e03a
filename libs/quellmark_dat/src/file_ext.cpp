/*
 * Opens files read-only and reads them at explicit offsets, without moving a shared file position.
 * The file's status is taken once, right after opening, and len_compat() and opened_status()
 * answer from that snapshot even if the file changes later. A failed fstat does not fail the open;
 * len_compat() reports it instead.
 */
#include "quellmark_dat/file_ext.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quellmark_dat {

namespace {

// The modification time becomes one count of nanoseconds: 5 s and 7 ns give 5000000007.
FileStatus from_stat(const struct stat& st) noexcept {
  return FileStatus{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    static_cast<std::uint64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::expected<FileStatus, IoError> status_of(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return from_stat(st);
}

} // namespace

std::optional<FileStatus> FileStatus::at(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return from_stat(st);
}

std::expected<ReadOnlyFile, IoError> ReadOnlyFile::open(const std::filesystem::path& path) {
  return open_at(AT_FDCWD, path.c_str());
}

std::expected<ReadOnlyFile, IoError> ReadOnlyFile::open_at(int dir_fd, const char* path) {
  int fd;
  do {
    // O_NONBLOCK keeps the open from waiting for a writer on a FIFO, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  return ReadOnlyFile(fd, status_of(fd));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(other.fd_), status_(std::move(other.status_)) {
  // A descriptor of -1 means nothing is owned, so the destructor closes each one once.
  other.fd_ = -1;
}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    status_ = std::move(other.status_);
    other.fd_ = -1;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::uint64_t, IoError> ReadOnlyFile::len_compat() const {
  if (!status_) return std::unexpected(status_.error());
  return status_->size;
}

std::optional<FileStatus> ReadOnlyFile::opened_status() const {
  if (!status_) return std::nullopt;
  return *status_;
}

std::expected<void, IoError> ReadOnlyFile::read_exact_at_compat(std::span<std::uint8_t> buffer,
                                                                std::uint64_t offset) const {
  // An empty buffer succeeds without a system call.
  std::uint8_t* out = buffer.data();
  std::size_t left = buffer.size();
  while (left > 0) {
    // pread takes a signed offset; beyond it nothing can be read.
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
      return std::unexpected(IoError::from_errno(EINVAL));
    const ssize_t got = ::pread(fd_, out, left, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (got == 0) return std::unexpected(IoError::unexpected_eof());
    // A short read goes on where it stopped: 4 of 10 bytes at offset 100 leave 6 to read at 104.
    out += got;
    left -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return {};
}

} // namespace quellmark_dat
