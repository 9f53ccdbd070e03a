#pragma once

#include "quellmark_dat/archive.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

struct ZSTD_DCtx_s;

namespace xra {

// An entry's contents, decompressed when it is flagged compressed, read a
// bounded piece at a time: memory stays at about two pieces however large
// the entry. The checks and errors are XraReader::read_entry_data's.
class EntryPieces {
public:
  EntryPieces(const quellmark_dat::XraReader& reader, const quellmark_dat::XraEntry& entry,
              std::size_t piece = std::size_t{256} << 10);
  ~EntryPieces();
  EntryPieces(const EntryPieces&) = delete;
  EntryPieces& operator=(const EntryPieces&) = delete;

  // The next piece, valid until the next call; empty after the last.
  std::expected<std::span<const std::uint8_t>, quellmark_dat::DatError> next();

private:
  std::expected<std::span<const std::uint8_t>, quellmark_dat::DatError> next_stored();
  std::expected<std::span<const std::uint8_t>, quellmark_dat::DatError> next_decompressed();
  // Reads the next stored piece into in_; false at the end of the stored bytes.
  std::expected<bool, quellmark_dat::DatError> refill();

  const quellmark_dat::XraReader& reader_;
  quellmark_dat::XraEntry entry_;
  std::size_t piece_;
  bool checked_ = false;
  std::uint64_t read_ = 0;     // stored bytes read
  std::uint64_t produced_ = 0; // contents bytes given out
  std::vector<std::uint8_t> in_;
  std::size_t in_at_ = 0;
  std::vector<std::uint8_t> out_;
  ZSTD_DCtx_s* context_ = nullptr;
  bool frame_open_ = false; // a zstd frame has started and not ended
};

} // namespace xra
