/*
 * Hands out the contents of one archive entry piece by piece, so buffers here stay within
 * piece_size, or one byte for an empty entry. open() checks the limits and the stored range;
 * next() then returns stored bytes as they are or runs them through a zstd stream, and an empty
 * span marks the end. Both paths share refill() and the counters read_, stored bytes fetched, and
 * produced_, bytes handed out. The first failure is kept, and later calls to next() repeat it. A
 * returned span points into a reused buffer, so it holds only until the next call.
 */
#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getFrameHeader, for the window a frame needs
#include "quellmark_dat/entry_reader.hpp"

#include "quellmark_dat/io_error.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fmt/format.h>
#include <new>
#include <zstd.h>
#include <zstd_errors.h>

namespace quellmark_dat {

using Piece = std::expected<std::span<const std::uint8_t>, DatError>;

namespace {

DatError out_of_memory() {
  return DatError::io(IoError::from_errno(ENOMEM));
}

} // namespace

void EntryReader::ContextFree::operator()(ZSTD_DCtx_s* context) const noexcept {
  ZSTD_freeDCtx(context);
}

EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

std::expected<EntryReader, DatError>
EntryReader::open(const XraReader& archive, const XraEntry& entry, EntryReadLimits limits) {
  if (limits.window_log_max < kMinWindowLogMax || limits.window_log_max > kMaxWindowLogMax) {
    return std::unexpected(
        DatError::other(fmt::format("window log limit {} is not from {} to {}",
                                    limits.window_log_max, kMinWindowLogMax, kMaxWindowLogMax)));
  }
  if (limits.piece_size == 0) return std::unexpected(DatError::other("piece size 0"));
  if (auto in_range = archive.check_stored_range(entry); !in_range) {
    return std::unexpected(std::move(in_range.error()));
  }
  return EntryReader(archive, entry, limits);
}

std::uint64_t EntryReader::size() const noexcept {
  return entry_.compressed() ? entry_.size : entry_.comp_size;
}

// Works for uncompressed entries only, and only forwards, as a zstd stream cannot be entered in
// the middle. With produced_ at 100 and comp_size 500, offsets 100 to 500 are accepted; 500 makes
// next() report the end.
bool EntryReader::skip_to(std::uint64_t offset) noexcept {
  if (entry_.compressed() || failed_ || offset < produced_ || offset > entry_.comp_size) {
    return false;
  }
  read_ = produced_ = offset;
  // Marks the buffered bytes as used up, since they belong to the old position.
  in_at_ = in_end_ = 0;
  return true;
}

std::unexpected<DatError> EntryReader::fail(DatError error) {
  failed_ = error;
  return std::unexpected(std::move(error));
}

Piece EntryReader::next() {
  if (failed_) return std::unexpected(*failed_);
  return entry_.compressed() ? next_decompressed() : next_stored();
}

std::expected<void, DatError> EntryReader::refill() {
  if (!in_) {
    // The buffer is made once, for the largest piece this entry can ask for. The minimum of 1
    // keeps the capacity above zero when comp_size is 0.
    const auto capacity = static_cast<std::size_t>(
        std::max<std::uint64_t>(std::min<std::uint64_t>(limits_.piece_size, entry_.comp_size), 1));
    in_.reset(new (std::nothrow) std::uint8_t[capacity]);
    if (!in_) return std::unexpected(out_of_memory());
  }
  // Callers make sure that read_ is below comp_size, so n is at least 1. With piece_size 4096 and
  // comp_size 10000 the reads are 4096, 4096 and 1808 bytes.
  const auto n = static_cast<std::size_t>(
      std::min<std::uint64_t>(limits_.piece_size, entry_.comp_size - read_));
  if (auto read = archive_->read_at(std::span(in_.get(), n), entry_.offset + read_); !read) {
    return std::unexpected(std::move(read.error()));
  }
  // Counters move only after a successful read, so they never cover bytes that were not fetched.
  read_ += n;
  in_at_ = 0;
  in_end_ = n;
  return {};
}

Piece EntryReader::next_stored() {
  if (read_ == entry_.comp_size) return std::span<const std::uint8_t>();
  if (auto ok = refill(); !ok) return fail(std::move(ok.error()));
  produced_ += in_end_;
  return std::span<const std::uint8_t>(in_.get(), in_end_);
}

std::expected<void, DatError> EntryReader::start_decompressing() {
  context_.reset(ZSTD_createDCtx());
  if (!context_) return std::unexpected(out_of_memory());
  // Makes zstd refuse a frame whose window is over the limit instead of allocating for it;
  // next_decompressed() turns that refusal into window_error().
  const std::size_t set = ZSTD_DCtx_setParameter(context_.get(), ZSTD_d_windowLogMax,
                                                 static_cast<int>(limits_.window_log_max));
  if (ZSTD_isError(set)) return std::unexpected(DatError::decompression_failed(entry_.file_id));
  // At least one byte, so that contents past a `size` of 0 are noticed.
  out_capacity_ = static_cast<std::size_t>(
      std::max<std::uint64_t>(std::min<std::uint64_t>(limits_.piece_size, entry_.size), 1));
  out_.reset(new (std::nothrow) std::uint8_t[out_capacity_]);
  if (!out_) return std::unexpected(out_of_memory());
  return {};
}

// Words the refusal of a frame with too large a window. The header is read again from the archive,
// because the buffered piece may no longer hold the frame's start; if that fails, zstd's own error
// name stands in for the size. A window log of 27 gives a limit of 134217728 bytes.
DatError EntryReader::window_error(std::size_t zstd_status) const {
  const std::uint64_t limit = std::uint64_t{1} << limits_.window_log_max;
  // The frame's header says what it needs; it lies at the frame's start.
  std::array<std::uint8_t, ZSTD_FRAMEHEADERSIZE_MAX> head{};
  const auto n = static_cast<std::size_t>(
      std::min<std::uint64_t>(head.size(), entry_.comp_size - frame_start_));
  ZSTD_frameHeader header{};
  if (archive_->read_at(std::span(head.data(), n), entry_.offset + frame_start_) &&
      ZSTD_getFrameHeader(&header, head.data(), n) == 0) {
    return DatError::other(fmt::format("zstd window too large in 0x{:08X}: a frame needs {} "
                                       "bytes, over the limit of {} (window log {})",
                                       entry_.file_id, header.windowSize, limit,
                                       limits_.window_log_max));
  }
  return DatError::other(fmt::format("zstd window too large in 0x{:08X}: {}, over the limit of "
                                     "{} bytes (window log {})",
                                     entry_.file_id, ZSTD_getErrorName(zstd_status), limit,
                                     limits_.window_log_max));
}

Piece EntryReader::next_decompressed() {
  // The context doubles as the sign that setup has run. A setup that fails halfway is not resumed,
  // because fail() stops later calls before they get here.
  if (!context_) {
    if (auto ok = start_decompressing(); !ok) return fail(std::move(ok.error()));
  }
  // Loops because zstd may take in bytes, such as a frame header, without giving any out; an empty
  // span must not be returned then, as it would read as the end.
  for (;;) {
    // Refilling waits until the whole piece is used, as refill() overwrites the buffer from its
    // start.
    if (in_at_ == in_end_ && read_ < entry_.comp_size) {
      if (auto ok = refill(); !ok) return fail(std::move(ok.error()));
    }
    if (in_at_ == in_end_) {
      // Every stored byte is used. Stored bytes that end inside a frame are
      // cut short; no bytes at all are no frames, and no contents.
      if (frame_open_) return fail(DatError::decompression_failed(entry_.file_id));
      if (produced_ != entry_.size) {
        return fail(DatError::corruption(
            fmt::format("Decompressed size mismatch for 0x{:08X}: expected {}, got {}",
                        entry_.file_id, entry_.size, produced_)));
      }
      return std::span<const std::uint8_t>();
    }
    // Offset of the next unused byte within the stored bytes: with read_ 3000, in_end_ 1000 and
    // in_at_ 200, the piece began at 2000 and the frame begins at 2200.
    if (!frame_open_) frame_start_ = read_ - in_end_ + in_at_;
    ZSTD_inBuffer in{in_.get(), in_end_, in_at_};
    ZSTD_outBuffer out{out_.get(), out_capacity_, 0};
    const std::size_t status = ZSTD_decompressStream(context_.get(), &out, &in);
    if (ZSTD_isError(status)) {
      switch (ZSTD_getErrorCode(status)) {
      case ZSTD_error_frameParameter_windowTooLarge:
        return fail(window_error(status));
      case ZSTD_error_memory_allocation:
        return fail(out_of_memory());
      default:
        return fail(DatError::decompression_failed(entry_.file_id));
      }
    }
    const bool moved = in.pos != in_at_ || out.pos > 0;
    in_at_ = in.pos;
    // A call never runs past the end of a frame, where zstd answers 0.
    frame_open_ = status != 0;
    if (out.pos > 0) {
      // More than `size` would not fit the whole read's buffer: zstd
      // refuses it there.
      if (out.pos > entry_.size - produced_) {
        return fail(DatError::decompression_failed(entry_.file_id));
      }
      // The check above keeps produced_ at or below the entry's size, so the subtraction in it
      // cannot wrap. With size 10 and 8 bytes produced, a piece of 3 is refused.
      produced_ += out.pos;
      return std::span<const std::uint8_t>(out_.get(), out.pos);
    }
    // Without this, a call that neither takes input nor gives output would repeat forever.
    if (!moved) return fail(DatError::decompression_failed(entry_.file_id));
  }
}

} // namespace quellmark_dat
