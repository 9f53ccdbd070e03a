/*
 * Returns a byte range of an archive entry's contents, copied into the caller's buffer. read()
 * clamps the range, then sends a plain entry straight to the archive and a compressed one, under
 * the mutex, to a forward-moving stream. That stream's state is the current piece and its place in
 * the contents, which advance() changes together; a range that begins before the piece forces a
 * restart from the front.
 */
#include "mount/open_entry.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace xra::mount {

using quellmark_dat::DatError;
using Bytes = std::expected<std::span<const std::uint8_t>, DatError>;

Bytes OpenEntry::read(std::uint64_t offset, std::size_t size, std::vector<std::uint8_t>& buffer) {
  const std::uint64_t total = contents_size(entry_);
  if (offset >= total || size == 0) return std::span<const std::uint8_t>();
  // offset < total holds here, so the subtraction cannot wrap: with 100 bytes in total, a read of
  // 50 at 80 becomes 20.
  size = static_cast<std::size_t>(std::min<std::uint64_t>(size, total - offset));
  if (!entry_.compressed()) return read_plain(offset, size, buffer);
  const std::lock_guard lock(mutex_);
  return read_stream(offset, size, buffer);
}

Bytes OpenEntry::read_plain(std::uint64_t offset, std::size_t size,
                            std::vector<std::uint8_t>& buffer) const {
  if (auto fits = reader_->check_stored_range(entry_); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  buffer.resize(size);
  if (auto read = reader_->read_at(buffer, entry_.offset + offset); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return std::span<const std::uint8_t>(buffer);
}

std::expected<void, DatError> OpenEntry::advance() {
  auto next = stream_->next();
  if (!next) {
    // The next read starts over and meets the failure again.
    stream_.reset();
    return std::unexpected(std::move(next.error()));
  }
  // The old piece's length is added before piece_ is replaced, so piece_start_ remains the count
  // of bytes already passed.
  piece_start_ += piece_.size();
  piece_ = *next;
  return {};
}

Bytes OpenEntry::read_stream(std::uint64_t offset, std::size_t size,
                             std::vector<std::uint8_t>& buffer) {
  if (!stream_ || offset < piece_start_) {
    stream_.reset();
    quellmark_dat::EntryReadLimits limits;
    limits.piece_size = kStreamPiece;
    auto opened = quellmark_dat::EntryReader::open(*reader_, entry_, limits);
    if (!opened) return std::unexpected(std::move(opened.error()));
    stream_.emplace(std::move(*opened));
    piece_ = {};
    piece_start_ = 0;
    ++starts_;
  }
  const std::uint64_t end = offset + size;
  buffer.resize(size);
  std::size_t filled = 0;
  while (true) {
    const std::uint64_t piece_end = piece_start_ + piece_.size();
    // Copies the overlap of the wanted range and the piece. With a piece ending at 131072, a read
    // of 200 at 131000 takes 72 bytes here and 128 after advance(); pieces wholly before the range
    // copy nothing.
    const std::uint64_t from = std::max(offset + filled, piece_start_);
    const std::uint64_t to = std::min(end, piece_end);
    if (from < to) {
      std::memcpy(buffer.data() + filled, piece_.data() + (from - piece_start_),
                  static_cast<std::size_t>(to - from));
      filled += static_cast<std::size_t>(to - from);
    }
    if (filled == size) break;
    if (auto moved = advance(); !moved) return std::unexpected(std::move(moved.error()));
    // An empty piece is the stream's end, reached here before the range was filled, so
    // piece_start_ is the length really decompressed.
    if (piece_.empty()) {
      stream_.reset();
      return std::unexpected(DatError::corruption(
          fmt::format("Decompressed size mismatch for 0x{:08X}: expected {}, got {}",
                      entry_.file_id, entry_.size, piece_start_)));
    }
  }
  // A read that reaches the end also takes the stream's end, so damage
  // found only there fails the read instead of passing unnoticed.
  if (end == contents_size(entry_) && !checked_end_) {
    if (auto moved = advance(); !moved) return std::unexpected(std::move(moved.error()));
    if (!piece_.empty()) {
      stream_.reset();
      return std::unexpected(DatError::corruption(
          fmt::format("Decompressed size mismatch for 0x{:08X}: expected {}, got more",
                      entry_.file_id, entry_.size)));
    }
    checked_end_ = true;
  }
  return std::span<const std::uint8_t>(buffer.data(), filled);
}

} // namespace xra::mount
