#include "decompress.hpp"

#include <zstd.h>

namespace quellmark_dat {

namespace {

struct DCtxFree {
  void operator()(ZSTD_DCtx* ctx) const noexcept { ZSTD_freeDCtx(ctx); }
};

} // namespace

std::expected<Bytes, DecompressFailure> decompress_zstd(std::span<const std::uint8_t> data,
                                                        std::size_t capacity) {
  const std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx());
  if (!ctx) return std::unexpected(DecompressFailure::OutOfMemory);

  // Left untouched here: a large declared size costs resident memory only
  // for what the frames actually produce.
  Bytes out = Bytes::uninitialized(capacity);
  if (!out.ok()) return std::unexpected(DecompressFailure::OutOfMemory);

  // zstd wants valid pointers even for empty buffers.
  static const std::uint8_t kNothing = 0;
  std::uint8_t none = 0;
  void* dst = capacity == 0 ? static_cast<void*>(&none) : out.data();
  const void* src = data.empty() ? static_cast<const void*>(&kNothing) : data.data();
  const std::size_t produced = ZSTD_decompressDCtx(ctx.get(), dst, capacity, src, data.size());
  if (ZSTD_isError(produced)) return std::unexpected(DecompressFailure::Zstd);
  out.truncate(produced);
  return out;
}

} // namespace quellmark_dat
