#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_dat/io_error.hpp"
#include "tool_common/atomic_file.hpp"
#include "tool_common/fd.hpp"
#include "tool_common/output.hpp"
#include "tool_common/run.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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

// Whether the name "-" means standard input or the file named "-".
enum class Dash { Stdin, File };

// Reads a whole file, failing as soon as it holds more than `max_size`
// bytes.
std::expected<std::vector<std::uint8_t>, ReadError>
read_file(const std::filesystem::path& path, std::uint64_t max_size = kMaxEntrySize,
          Dash dash = Dash::Stdin);

// Writes `bytes` to the output `path`:
// - a device, FIFO, terminal or other non-regular file is written through;
// - a regular file, or a new one, is replaced atomically: the bytes go to a
//   temporary file beside it, flushed to disk and renamed over it, so it
//   holds either its old contents or all of the new ones. An existing
//   file's mode is kept, and a symbolic link keeps pointing at the file.
// No temporary file is left behind on any failure.
std::expected<void, quellmark_content::Error> write_output(const std::filesystem::path& path,
                                                           std::span<const std::uint8_t> bytes);

// An output written at offsets, in any order, while it is made.
class OutputAt {
public:
  // Writes `bytes` at `offset`; false when this or an earlier write failed.
  bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);

private:
  friend std::expected<void, quellmark_content::Error>
  write_output_at(const std::filesystem::path&,
                  const std::function<std::expected<void, quellmark_content::Error>(OutputAt&)>&);

  tool_common::AtomicFile* file_ = nullptr;     // the temporary file of a replacement
  int spool_ = -1;                              // or a spool of an output written through
  std::vector<std::uint8_t>* memory_ = nullptr; // or memory, when no spool can be had
  std::uint64_t size_ = 0;
  std::string_view step_{}; // the step and errno of the first failure
  int error_ = 0;
};

// Writes the output `path` that `make` writes at offsets, and places it as
// write_output does. A regular file gets it through the temporary file it
// is replaced by; any other output gets it in order once it is made, from
// an unnamed temporary file. The output's own failure wins over the error
// `make` returns because of it.
std::expected<void, quellmark_content::Error> write_output_at(
    const std::filesystem::path& path,
    const std::function<std::expected<void, quellmark_content::Error>(OutputAt&)>& make);

// One output of write_outputs.
struct OutputFile {
  std::filesystem::path path;
  std::span<const std::uint8_t> bytes;
};

// Writes each output as write_output does, except that no file is replaced
// before every replacement is complete on disk: one output that cannot be
// written leaves the others' files as they were.
std::expected<void, quellmark_content::Error> write_outputs(std::span<const OutputFile> outputs);

// An error when `a` and `b` name one regular file (existing or to be
// created): writing both would keep only the second.
std::expected<void, quellmark_content::Error>
check_distinct_outputs(const std::filesystem::path& a, const std::filesystem::path& b);

// Buffered standard output; archive text is escaped on a terminal.
using Output = tool_common::Output;
using Result = tool_common::Result;

// The sentence over a failed write to standard output.
inline constexpr std::string_view kStdoutFailure = "could not write to standard output";

// The end of a command's standard output: what is buffered is written out,
// and a failed write becomes the error (tool_common::finish_output).
Result finish(Output& out);

// Bytes as the text a write takes.
inline std::string_view as_text(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace xra
