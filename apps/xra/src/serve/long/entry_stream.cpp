/*
 * Wraps the piecewise reader of an archive entry so that its errors name the entry, and offers the
 * same bytes as an answer's body. Opening happens in the constructor, and a failure there is kept
 * in pieces_ until check() or next() reports it. EntryBody passes the pieces on without copying
 * them.
 */
#include "serve/long/entry_stream.hpp"

#include <fmt/format.h>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::DatError;

// The reader is opened from *archive_, since the parameter has been moved from by then; archive_
// must therefore stay declared before pieces_.
EntryContents::EntryContents(std::shared_ptr<const quellmark_dat::XraReader> reader,
                             const quellmark_dat::XraEntry& entry, std::size_t piece,
                             unsigned window_log_max)
    : archive_(std::move(reader)), entry_(entry),
      pieces_(quellmark_dat::EntryReader::open(*archive_, entry, {window_log_max, piece})) {}

std::uint64_t EntryContents::size() const noexcept {
  // Stored bytes are the contents of an entry that is not compressed.
  return entry_.compressed() ? entry_.size : entry_.comp_size;
}

Error EntryContents::failure(DatError error) const {
  return Error::from_dat(std::move(error))
      .context(fmt::format("failed to read the entry 0x{:08X}", entry_.file_id));
}

std::expected<void, Error> EntryContents::check() const {
  if (!pieces_) return std::unexpected(failure(pieces_.error()));
  return {};
}

std::expected<std::span<const std::uint8_t>, Error> EntryContents::next() {
  if (!pieces_) return std::unexpected(failure(pieces_.error()));
  auto piece = pieces_->next();
  if (!piece) return std::unexpected(failure(std::move(piece.error())));
  return *piece;
}

// Also false when the entry could not be opened; the caller then goes on to next(), which gives
// the error.
bool EntryContents::skip_to(std::uint64_t offset) {
  return pieces_ && pieces_->skip_to(offset);
}

// The span refers to the same memory as the contents' piece, so it too lasts until the next call.
std::expected<std::span<const char>, std::string> EntryBody::next() {
  auto piece = contents_->next();
  if (!piece) return std::unexpected(piece.error().message());
  return std::span<const char>(reinterpret_cast<const char*>(piece->data()), piece->size());
}

} // namespace xra
