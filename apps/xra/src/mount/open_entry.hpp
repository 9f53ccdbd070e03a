#pragma once

#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/entry_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace xra::mount {

// The size of a decompressed piece: one of the kernel's largest reads.
inline constexpr std::size_t kStreamPiece = std::size_t{128} << 10;

// An entry opened through the mount. A plain entry is read where it lies in
// the archive; a compressed one streams forward from where the last read
// ended, so a reader going front to back decompresses it once, and one
// going back restarts the stream once. Memory: two pieces of kStreamPiece
// and one zstd window of at most 2^23 bytes (EntryReader's limit), whatever
// the entry's size.
class OpenEntry {
public:
  OpenEntry(std::shared_ptr<const quellmark_dat::XraReader> reader,
            const quellmark_dat::XraEntry& entry)
      : reader_(std::move(reader)), entry_(entry) {}

  // The number of bytes its contents add up to.
  static std::uint64_t contents_size(const quellmark_dat::XraEntry& entry) noexcept {
    return entry.compressed() ? entry.size : entry.comp_size;
  }

  // The contents from `offset`, at most `size` bytes and fewer only at the
  // end; valid until the next call with `buffer`. Whole or an error, never
  // short or different bytes.
  std::expected<std::span<const std::uint8_t>, quellmark_dat::DatError>
  read(std::uint64_t offset, std::size_t size, std::vector<std::uint8_t>& buffer);

  // How often the stream started from the front.
  std::uint64_t starts() const noexcept { return starts_; }

private:
  std::expected<std::span<const std::uint8_t>, quellmark_dat::DatError>
  read_plain(std::uint64_t offset, std::size_t size, std::vector<std::uint8_t>& buffer) const;
  std::expected<std::span<const std::uint8_t>, quellmark_dat::DatError>
  read_stream(std::uint64_t offset, std::size_t size, std::vector<std::uint8_t>& buffer);
  // Moves the stream to its next piece.
  std::expected<void, quellmark_dat::DatError> advance();

  std::shared_ptr<const quellmark_dat::XraReader> reader_;
  quellmark_dat::XraEntry entry_;
  std::mutex mutex_; // reads of one open file come one at a time
  std::optional<quellmark_dat::EntryReader> stream_;
  std::span<const std::uint8_t> piece_; // the stream's last piece
  std::uint64_t piece_start_ = 0;       // its place in the contents
  bool checked_end_ = false;            // the stream was seen to end where the index says
  std::uint64_t starts_ = 0;
};

} // namespace xra::mount
