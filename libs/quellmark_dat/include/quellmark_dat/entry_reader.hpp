#pragma once

#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

struct ZSTD_DCtx_s;

namespace quellmark_dat {

// The largest zstd window a stream accepts unless told otherwise, as a
// power of two: 2^23 bytes (8 MiB). Archives this library writes never use
// a larger one, and zstd's own levels up to 19 stay within it. One stream
// then costs at most about 8.5 MiB inside zstd plus two pieces.
inline constexpr unsigned kDefaultWindowLogMax = 23;
// The range a window limit may take: zstd's own smallest and largest.
inline constexpr unsigned kMinWindowLogMax = 10;
inline constexpr unsigned kMaxWindowLogMax = 31;

// What reading one entry as a stream may cost.
struct EntryReadLimits {
  // The largest zstd window accepted, as a power of two: a frame that needs
  // more is refused before its window is allocated.
  unsigned window_log_max = kDefaultWindowLogMax;
  // The most bytes one piece holds, of stored bytes read and of contents
  // given out.
  std::size_t piece_size = std::size_t{256} << 10;
};

// One entry's contents read forward a piece at a time, decompressed on the
// way when the entry is flagged compressed: memory stays at two pieces and
// one zstd window whatever the entry's size. The contents, checks and
// errors are XraReader::read_entry_data's: the stored range lies within
// the file, corrupt data is an error, and a compressed entry must give
// exactly `size` bytes (more is a failed decompression, fewer a size
// mismatch). Beyond those, a frame needing a window over the limit is
// refused.
//
// Movable, not copyable. It refers to the archive, which must outlive it.
class EntryReader {
public:
  // A reader at the start of the contents, after the range check.
  static std::expected<EntryReader, DatError> open(const XraReader& archive, const XraEntry& entry,
                                                   EntryReadLimits limits = {});

  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

  // The next piece of contents, valid until the next call; an empty span
  // once all of it is given and every check has passed. After an error
  // every later call gives the same error.
  std::expected<std::span<const std::uint8_t>, DatError> next();

  // The contents offset of the next piece.
  std::uint64_t position() const noexcept { return produced_; }
  // The length of the contents: `size` for a compressed entry, the stored
  // `comp_size` for a plain one, whose contents are its stored bytes.
  std::uint64_t size() const noexcept;
  // Moves ahead to `offset` of the contents without reading up to it. Only
  // a plain entry can: false (and no move) for a compressed one, or for an
  // offset behind position() or past the end.
  bool skip_to(std::uint64_t offset) noexcept;

private:
  struct ContextFree {
    void operator()(ZSTD_DCtx_s* context) const noexcept;
  };
  using Buffer = std::unique_ptr<std::uint8_t[]>;

  EntryReader(const XraReader& archive, const XraEntry& entry, EntryReadLimits limits)
      : archive_(&archive), entry_(entry), limits_(limits) {}

  std::expected<std::span<const std::uint8_t>, DatError> next_stored();
  std::expected<std::span<const std::uint8_t>, DatError> next_decompressed();
  std::expected<void, DatError> refill();
  std::expected<void, DatError> start_decompressing();
  DatError window_error(std::size_t zstd_status) const;
  std::unexpected<DatError> fail(DatError error);

  const XraReader* archive_;
  XraEntry entry_;
  EntryReadLimits limits_;
  Buffer in_;
  Buffer out_;
  std::size_t out_capacity_ = 0;
  std::size_t in_at_ = 0;         // consumed part of in_
  std::size_t in_end_ = 0;        // filled part of in_
  std::uint64_t read_ = 0;        // stored bytes read from the file
  std::uint64_t produced_ = 0;    // contents given so far
  std::uint64_t frame_start_ = 0; // stored offset where the current frame began
  bool frame_open_ = false;       // a frame has begun and not ended
  std::unique_ptr<ZSTD_DCtx_s, ContextFree> context_;
  std::optional<DatError> failed_; // the first error, given again
};

} // namespace quellmark_dat
