#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_dat/io_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace xra {

// Largest entry an archive can describe: sizes are 32-bit.
inline constexpr std::uint64_t kMaxEntrySize = 0xFFFFFFFFu;

enum class ReadFailure { Io, TooLarge };

struct ReadError {
  ReadFailure failure;
  quellmark_dat::IoError io = quellmark_dat::IoError::unexpected_eof();
};

// Reads a whole file ("-" is standard input), failing once it holds more
// than `max_size` bytes.
std::expected<std::vector<std::uint8_t>, ReadError>
read_file(const std::filesystem::path& path, std::uint64_t max_size = kMaxEntrySize);

// Writes `bytes` to a temporary file next to `path`, flushes it to disk and
// renames it over `path`, so `path` holds either its old contents or all of
// the new ones. The temporary file is removed on any failure.
std::expected<void, quellmark_content::Error>
write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Writes all of `text` to standard error (which may hold zero bytes).
void write_stderr(std::string_view text);

// Buffered standard output that remembers the first write failure.
class Output {
public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { (void)flush(); }

  void write(std::string_view text);
  void write(std::span<const std::uint8_t> bytes);
  // Flushes; the error names the failure of any write so far.
  std::expected<void, quellmark_content::Error> flush();

private:
  void drain();
  std::string buffer_;
  int error_ = 0;
};

} // namespace xra
