#pragma once

#include "quellmark_dat/io_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

namespace quellmark_dat {

// Which file a source reads, and its length and last write when it was
// opened: enough to tell later whether a name still leads to that file, as
// it was.
struct FileStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0; // since the epoch

  // The file a path leads to now; nothing when it cannot be looked at.
  static std::optional<FileStatus> at(const std::filesystem::path& path);

  friend bool operator==(const FileStatus&, const FileStatus&) = default;
};

// Positional reads over a file-like source. Neither operation moves a shared
// file position, so holders of one source never disturb one another.
class FileExtPolyfill {
public:
  // Sources are owned through the interface.
  virtual ~FileExtPolyfill() = default;

  // Length of the source.
  virtual std::expected<std::uint64_t, IoError> len_compat() const = 0;

  // Fills all of `buffer` from `offset`; a source that ends first yields
  // IoError::unexpected_eof(). An empty buffer succeeds without reading.
  virtual std::expected<void, IoError> read_exact_at_compat(std::span<std::uint8_t> buffer,
                                                            std::uint64_t offset) const = 0;

  // The file behind the source as it was opened; nothing for a source that
  // is no file, or whose metadata could not be read.
  virtual std::optional<FileStatus> opened_status() const { return std::nullopt; }
};

// A file opened read-only.
class ReadOnlyFile final : public FileExtPolyfill {
public:
  // Opens without blocking, so a FIFO with no writer or a device cannot hang
  // the caller; such sources fail on their first read instead.
  static std::expected<ReadOnlyFile, IoError> open(const std::filesystem::path& path);
  // The same for a path relative to an open directory (openat).
  static std::expected<ReadOnlyFile, IoError> open_at(int dir_fd, const char* path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;            // takes the descriptor over
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept; // closes ours, takes the other's
  ReadOnlyFile(const ReadOnlyFile&) = delete;             // one owner per descriptor
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;  // one owner per descriptor
  ~ReadOnlyFile() override;                               // closes the file

  // Length from the file's metadata, read when the file was opened: the
  // one system call serves the length and opened_status() alike.
  std::expected<std::uint64_t, IoError> len_compat() const override;
  // Positional reads, retried when interrupted.
  std::expected<void, IoError> read_exact_at_compat(std::span<std::uint8_t> buffer,
                                                    std::uint64_t offset) const override;

  std::optional<FileStatus> opened_status() const override;

  // The open descriptor.
  int fd() const noexcept { return fd_; }

private:
  ReadOnlyFile(int fd, std::expected<FileStatus, IoError> status) noexcept
      : fd_(fd), status_(std::move(status)) {}
  int fd_ = -1;
  // A failure to read it is the length's failure, reported when asked.
  std::expected<FileStatus, IoError> status_;
};

} // namespace quellmark_dat
