/*
 * Runs one pattern scan over an entry's contents as they are read, and optionally a second scan
 * over the same bytes decoded as UTF-16LE. Each step reads one piece, feeds it to the raw scanner,
 * then decodes it for the second scanner; both report through the one callback. An empty piece
 * marks the end and flushes the decoder and the scanners. A false from the callback at any point
 * ends the whole search.
 */
#include "stack/entry_search.hpp"

#include <algorithm>
#include <cstring>

namespace xra {

using quellmark_content::Error;

namespace {

// Bytes of an entry's start looked at to tell binary contents from text.
constexpr std::size_t kBinarySniff = 8 * 1024;

// Looks no further than the text given: a zero byte at offset 8191 counts, one at 8192 does not.
bool looks_binary(std::string_view start) {
  return std::memchr(start.data(), 0, std::min(start.size(), kBinarySniff)) != nullptr;
}

// An I/O error by its own text: as the root of a chain, "IO error: X" would
// be followed by X again as its cause.
Error entry_read_failure(const quellmark_dat::DatError& error) {
  if (error.kind() == quellmark_dat::DatErrorKind::Io) return Error::from_io(error.io_error());
  return Error::from_dat(error);
}

} // namespace

EntrySearch::EntrySearch(const quellmark_dat::XraReader& reader,
                         const quellmark_dat::XraEntry& entry, const GrepPattern& pattern,
                         GrepPattern::Scratch& scratch, bool utf16le, OnMatch on_match,
                         quellmark_dat::EntryReadLimits limits)
    : pieces_(quellmark_dat::EntryReader::open(reader, entry, limits)),
      on_match_(std::move(on_match)), utf16le_(utf16le),
      raw_(pattern, scratch,
           [this](std::uint64_t offset, std::string_view line) {
             // Reads the flag when a match arrives, not at construction, so step must set it
             // before feeding.
             return on_match_({offset, line, false, binary_});
           }),
      decoded_(pattern, scratch, [this](std::uint64_t offset, std::string_view line) {
        return on_match_({offset, line, true, decoded_binary_});
      }) {}

std::expected<bool, Error> EntrySearch::step() {
  if (done_) return false;
  // Set ahead of the reads so that every error return leaves the search finished: a further step
  // gives false instead of the error again.
  done_ = true; // unless this piece leaves more to do
  if (!pieces_) return std::unexpected(entry_read_failure(pieces_.error()));
  auto piece = pieces_->next();
  if (!piece) return std::unexpected(entry_read_failure(piece.error()));
  if (piece->empty()) return finish();
  const std::string_view text(reinterpret_cast<const char*>(piece->data()), piece->size());
  if (first_) {
    binary_ = looks_binary(text);
    first_ = false;
  }
  auto going = raw_.feed(text, offset_);
  if (!going) return std::unexpected(std::move(going.error()));
  if (*going && utf16le_) {
    // offset_ must still be the piece's start here, for the decoder as for the raw scanner; it
    // moves on only after both. After a first piece of 1000 bytes the second is fed at 1000.
    utf16_.decode(*piece, offset_);
    if (first_decoded_) {
      decoded_binary_ = looks_binary(utf16_.text());
      first_decoded_ = false;
    }
    going = decoded_.feed_mapped(utf16_.text(), utf16_.origins());
    if (!going) return std::unexpected(std::move(going.error()));
  }
  offset_ += piece->size();
  done_ = !*going;
  return *going;
}

// Matches can still arrive here. The decoder is finished first, what it still held is fed, and
// only then is the decoded scanner finished.
std::expected<bool, Error> EntrySearch::finish() {
  auto going = raw_.finish();
  if (!going) return std::unexpected(std::move(going.error()));
  if (*going && utf16le_) {
    utf16_.finish();
    going = decoded_.feed_mapped(utf16_.text(), utf16_.origins());
    if (going && *going) going = decoded_.finish();
    if (!going) return std::unexpected(std::move(going.error()));
  }
  return false;
}

} // namespace xra
