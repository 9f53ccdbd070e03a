/*
 * Streams one entry's contents in bounded pieces, and an empty piece marks the end. Plain entries
 * are handed out straight from the input buffer; compressed ones pass from it through a zstd
 * context that lives across calls. Both ways draw their stored bytes through refill.
 */
#include "base/entry_pieces.hpp"

#include "quellmark_dat/io_error.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>

namespace xra {

using quellmark_dat::DatError;
using quellmark_dat::XraEntry;
using Piece = std::expected<std::span<const std::uint8_t>, DatError>;

// A piece size of 0 would yield empty pieces, which callers take for the end, so it is raised to
// 1.
EntryPieces::EntryPieces(const quellmark_dat::XraReader& reader, const XraEntry& entry,
                         std::size_t piece)
    : reader_(reader), entry_(entry), piece_(std::max<std::size_t>(piece, 1)) {}

EntryPieces::~EntryPieces() {
  // The context is still null for a plain or unread entry, which zstd accepts here.
  ZSTD_freeDCtx(context_);
}

Piece EntryPieces::next() {
  if (!checked_) {
    if (auto in_range = reader_.check_stored_range(entry_); !in_range) {
      return std::unexpected(std::move(in_range.error()));
    }
    // Set only on success, so calling again after a range error repeats the error.
    checked_ = true;
  }
  return entry_.compressed() ? next_decompressed() : next_stored();
}

std::expected<bool, DatError> EntryPieces::refill() {
  const std::uint64_t left = entry_.comp_size - read_;
  if (left == 0) return false;
  in_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, piece_)));
  if (auto read = reader_.read_at(in_, entry_.offset + read_); !read) {
    return std::unexpected(std::move(read.error()));
  }
  read_ += in_.size();
  in_at_ = 0;
  return true;
}

Piece EntryPieces::next_stored() {
  auto more = refill();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::span<const std::uint8_t>();
  return std::span<const std::uint8_t>(in_);
}

Piece EntryPieces::next_decompressed() {
  if (context_ == nullptr) {
    context_ = ZSTD_createDCtx();
    if (context_ == nullptr) {
      return std::unexpected(DatError::io(quellmark_dat::IoError::from_errno(ENOMEM)));
    }
    out_.resize(piece_);
  }
  const auto mismatch = [&](std::string got) {
    return std::unexpected(DatError::corruption(
        fmt::format("Decompressed size mismatch for 0x{:08X}: expected {}, got {}", entry_.file_id,
                    entry_.size, got)));
  };
  ZSTD_outBuffer out{out_.data(), out_.size(), 0};
  while (out.pos < out.size) {
    if (in_at_ == in_.size()) {
      auto more = refill();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        // Stored bytes end inside a frame, or with no frame at all.
        if (frame_open_ || read_ == 0) {
          return std::unexpected(DatError::decompression_failed(entry_.file_id));
        }
        break;
      }
    }
    ZSTD_inBuffer in{in_.data(), in_.size(), in_at_};
    const std::size_t status = ZSTD_decompressStream(context_, &out, &in);
    in_at_ = in.pos;
    if (ZSTD_isError(status))
      return std::unexpected(DatError::decompression_failed(entry_.file_id));
    // Zero means the frame is fully decoded and flushed. Further input then starts another frame.
    frame_open_ = status != 0;
    if (produced_ + out.pos > entry_.size) return mismatch("more");
  }
  produced_ += out.pos;
  // A short stream shows only at the end: with size 100 and 80 bytes decoded, one call returns the
  // 80 and the next fails with "got 80".
  if (out.pos == 0 && produced_ != entry_.size) return mismatch(std::to_string(produced_));
  return std::span<const std::uint8_t>(out_.data(), out.pos);
}

} // namespace xra
