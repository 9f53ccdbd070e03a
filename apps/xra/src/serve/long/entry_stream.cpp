#include "serve/long/entry_stream.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <zstd.h>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::DatError;

EntryContents::EntryContents(std::shared_ptr<const quellmark_dat::XraReader> reader,
                             const quellmark_dat::XraEntry& entry, std::size_t piece)
    : reader_(std::move(reader)), entry_(entry), in_(piece) {
  if (entry_.compressed()) out_.resize(piece);
}

EntryContents::~EntryContents() {
  if (ctx_ != nullptr) ZSTD_freeDCtx(ctx_);
}

std::uint64_t EntryContents::size() const noexcept {
  // Stored bytes are the contents of an entry that is not compressed.
  return entry_.compressed() ? entry_.size : entry_.comp_size;
}

Error EntryContents::failure(DatError error) const {
  return Error::from_dat(std::move(error))
      .context(fmt::format("failed to read the entry 0x{:08X}", entry_.file_id));
}

std::expected<void, Error> EntryContents::check() const {
  if (auto in_range = reader_->check_stored_range(entry_); !in_range) {
    return std::unexpected(failure(std::move(in_range.error())));
  }
  return {};
}

std::expected<void, Error> EntryContents::refill() {
  const auto n =
      static_cast<std::size_t>(std::min<std::uint64_t>(in_.size(), entry_.comp_size - read_));
  if (auto read = reader_->read_at(std::span(in_.data(), n), entry_.offset + read_); !read) {
    return std::unexpected(failure(std::move(read.error())));
  }
  read_ += n;
  in_at_ = 0;
  in_end_ = n;
  return {};
}

std::expected<std::span<const std::uint8_t>, Error> EntryContents::next() {
  if (read_ == 0 && in_end_ == 0) {
    if (auto ok = check(); !ok) return std::unexpected(std::move(ok.error()));
  }
  if (!entry_.compressed()) {
    if (read_ == entry_.comp_size) return std::span<const std::uint8_t>();
    if (auto ok = refill(); !ok) return std::unexpected(std::move(ok.error()));
    return std::span<const std::uint8_t>(in_.data(), in_end_);
  }
  if (ctx_ == nullptr) {
    ctx_ = ZSTD_createDCtx();
    if (ctx_ == nullptr) return std::unexpected(Error("out of memory for decompression"));
  }
  for (;;) {
    // A whole frame decoded and no input left: the contents are over. Asking
    // zstd again would begin a next frame and find none.
    if (frame_left_ == 0 && in_at_ == in_end_ && read_ == entry_.comp_size) {
      if (produced_ != entry_.size) break;
      return std::span<const std::uint8_t>();
    }
    if (in_at_ == in_end_ && read_ < entry_.comp_size) {
      if (auto ok = refill(); !ok) return std::unexpected(std::move(ok.error()));
    }
    ZSTD_inBuffer in{in_.data(), in_end_, in_at_};
    ZSTD_outBuffer out{out_.data(), out_.size(), 0};
    const std::size_t hint = ZSTD_decompressStream(ctx_, &out, &in);
    if (ZSTD_isError(hint)) {
      return std::unexpected(failure(DatError::decompression_failed(entry_.file_id)));
    }
    in_at_ = in.pos;
    frame_left_ = hint;
    if (out.pos > 0) {
      produced_ += out.pos;
      if (produced_ > entry_.size) break;
      return std::span<const std::uint8_t>(out_.data(), out.pos);
    }
    if (in_at_ == in_end_ && read_ == entry_.comp_size) {
      if (frame_left_ != 0) {
        return std::unexpected(failure(DatError::decompression_failed(entry_.file_id)));
      }
      if (produced_ != entry_.size) break;
      return std::span<const std::uint8_t>();
    }
  }
  return std::unexpected(failure(DatError::corruption(
      fmt::format("Decompressed size mismatch for 0x{:08X}: expected {}, got {}", entry_.file_id,
                  entry_.size, produced_))));
}

bool EntryContents::skip_to(std::uint64_t offset) {
  if (entry_.compressed() || offset < read_ || offset > entry_.comp_size) return false;
  if (read_ == 0 && in_end_ == 0 && !check()) return false;
  read_ = offset;
  in_at_ = in_end_ = 1; // not the start: the range was checked
  return true;
}

std::expected<std::span<const char>, std::string> EntryBody::next() {
  auto piece = contents_->next();
  if (!piece) return std::unexpected(piece.error().message());
  return std::span<const char>(reinterpret_cast<const char*>(piece->data()), piece->size());
}

} // namespace xra
