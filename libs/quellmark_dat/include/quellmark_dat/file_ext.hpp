#pragma once

#include "quellmark_dat/io_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

namespace quellmark_dat {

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

  // Length from the file's metadata.
  std::expected<std::uint64_t, IoError> len_compat() const override;
  // Positional reads, retried when interrupted.
  std::expected<void, IoError> read_exact_at_compat(std::span<std::uint8_t> buffer,
                                                    std::uint64_t offset) const override;

  // The open descriptor.
  int fd() const noexcept { return fd_; }

private:
  explicit ReadOnlyFile(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

} // namespace quellmark_dat
