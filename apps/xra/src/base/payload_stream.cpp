#include "base/payload_stream.hpp"

#include <algorithm>

namespace xra {

using quellmark_dat::DatError;
using quellmark_dat::XraEntry;

namespace {

bool is_short_read(const DatError& error) {
  return error.kind() == quellmark_dat::DatErrorKind::Io &&
         error.io_error().kind() == quellmark_dat::IoError::Kind::UnexpectedEof;
}

} // namespace

std::expected<std::span<const std::uint8_t>, DatError>
PayloadStream::read_stored(const XraEntry& entry) {
  if (auto in_range = reader_.check_stored_range(entry); !in_range) {
    return std::unexpected(std::move(in_range.error()));
  }
  const std::uint64_t size = entry.comp_size;
  if (entry.offset >= start_ && entry.offset + size <= start_ + buffer_.size()) {
    return std::span<const std::uint8_t>(buffer_).subspan(
        static_cast<std::size_t>(entry.offset - start_), static_cast<std::size_t>(size));
  }
  // An entry larger than a piece is read alone, into a buffer of its own.
  if (size > piece_) {
    auto whole = reader_.read_stored_bytes(entry);
    if (!whole) return std::unexpected(std::move(whole.error()));
    large_ = std::move(*whole);
    return large_.span();
  }
  // A piece from the entry on; the range check bounds it by the file length.
  const std::uint64_t length = std::min<std::uint64_t>(piece_, reader_.file_len() - entry.offset);
  buffer_.resize(static_cast<std::size_t>(length));
  start_ = entry.offset;
  if (auto read = reader_.read_at(buffer_, start_); !read) {
    // The piece may reach past a file that shrank since it was opened: the
    // entry alone decides. Any other failure is the answer; reading again
    // could only hide it.
    if (!is_short_read(read.error())) {
      buffer_.clear();
      return std::unexpected(std::move(read.error()));
    }
    buffer_.resize(static_cast<std::size_t>(size));
    if (auto alone = reader_.read_at(buffer_, start_); !alone) {
      buffer_.clear();
      return std::unexpected(std::move(alone.error()));
    }
  }
  return std::span<const std::uint8_t>(buffer_).first(static_cast<std::size_t>(size));
}

PayloadStream& PayloadStreams::find_or_make(const quellmark_dat::XraReader& reader) {
  auto it = std::find_if(streams_.begin(), streams_.end(),
                         [&](const auto& stream) { return stream.first == &reader; });
  if (it != streams_.end()) {
    std::rotate(it, it + 1, streams_.end());
  } else {
    if (streams_.size() == max_streams_) streams_.erase(streams_.begin());
    streams_.emplace_back(&reader, std::make_unique<PayloadStream>(reader, piece_));
  }
  return *streams_.back().second;
}

} // namespace xra
