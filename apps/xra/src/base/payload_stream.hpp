#pragma once

#include "quellmark_dat/archive.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace xra {

// The stored bytes of one archive's entries, read in large pieces: entries
// asked for in the order they lie in the file cost one read per piece
// instead of one per entry. Memory stays at about one piece.
class PayloadStream {
public:
  explicit PayloadStream(const quellmark_dat::XraReader& reader,
                         std::size_t piece = std::size_t{1} << 20)
      : reader_(reader), piece_(piece) {}
  PayloadStream(const PayloadStream&) = delete;
  PayloadStream& operator=(const PayloadStream&) = delete;

  // The entry's stored bytes, valid until the next call; the checks and
  // errors of XraReader::read_stored_bytes.
  std::expected<std::span<const std::uint8_t>, quellmark_dat::DatError>
  stored(const quellmark_dat::XraEntry& entry) {
    // Inline for the usual entry, inside the piece read last.
    if (reader_.stored_range_fits(entry) && entry.offset >= start_ &&
        entry.offset + entry.comp_size <= start_ + buffer_.size()) {
      return std::span<const std::uint8_t>(buffer_).subspan(
          static_cast<std::size_t>(entry.offset - start_), entry.comp_size);
    }
    return read_stored(entry);
  }

  // The bytes read last, and where they lie in the file: a walk's shortcut,
  // which asks stored() for an entry the piece does not hold.
  struct Piece {
    std::uint64_t start = 0;
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;

    // Whether the piece holds all of the entry's stored bytes. Bytes in the
    // piece lie within the file, so no range check is needed.
    bool holds(const quellmark_dat::XraEntry& entry) const noexcept {
      // An offset before the piece wraps around to past its end.
      const std::uint64_t at = entry.offset - start;
      return at <= size && entry.comp_size <= size - at;
    }
    // The entry's stored bytes, which the piece holds.
    const std::uint8_t* at(const quellmark_dat::XraEntry& entry) const noexcept {
      return data + (entry.offset - start);
    }
  };
  // A walk keeps this in locals while no read moves the piece, instead of
  // loading the stream's fields for every entry.
  Piece piece() const noexcept { return {start_, buffer_.data(), buffer_.size()}; }

private:
  std::expected<std::span<const std::uint8_t>, quellmark_dat::DatError>
  read_stored(const quellmark_dat::XraEntry& entry);

  const quellmark_dat::XraReader& reader_;
  std::size_t piece_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t start_ = 0; // file offset of buffer_[0]
  quellmark_dat::Bytes large_;
};

// Streams over the archives of one side of a comparison, made as each is
// first read. Beyond `max_streams` the one read least recently is dropped,
// so memory stays bounded however many archives a side mounts.
class PayloadStreams {
public:
  explicit PayloadStreams(std::size_t max_streams = 4, std::size_t piece = std::size_t{256} << 10)
      : max_streams_(max_streams), piece_(piece) {}

  PayloadStream& of(const quellmark_dat::XraReader& reader) {
    if (!streams_.empty() && streams_.back().first == &reader) return *streams_.back().second;
    return find_or_make(reader);
  }

private:
  PayloadStream& find_or_make(const quellmark_dat::XraReader& reader);

  std::size_t max_streams_;
  std::size_t piece_;
  // Most recently read last.
  std::vector<std::pair<const quellmark_dat::XraReader*, std::unique_ptr<PayloadStream>>> streams_;
};

} // namespace xra
