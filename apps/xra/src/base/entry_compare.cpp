#include "base/entry_compare.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

namespace xra {

using quellmark_dat::DatError;
using quellmark_dat::EntryReader;

namespace {

// One side of a comparison: its reader, the part of its last piece not yet
// compared, and how it ended.
struct Stream {
  explicit Stream(std::expected<EntryReader, DatError> opened) : reader(std::move(opened)) {}

  std::expected<EntryReader, DatError> reader;
  std::span<const std::uint8_t> left;
  bool ended = false;
  std::optional<DatError> failed;

  // Fills `left` when it is used up; false once the stream ended or failed.
  bool fill() {
    if (!left.empty()) return true;
    if (ended || failed) return false;
    if (!reader) {
      failed = reader.error();
      return false;
    }
    auto piece = reader->next();
    if (!piece) {
      failed = std::move(piece.error());
    } else if (piece->empty()) {
      ended = true;
    } else {
      left = *piece;
    }
    return !left.empty();
  }

  // Reads on to the end, for the error a whole read would meet.
  void drain() {
    while (fill())
      left = {};
  }
};

} // namespace

ComparedCopy stored_bytes_of(const quellmark_dat::XraReader& reader,
                             const quellmark_dat::XraEntry& entry) {
  quellmark_dat::XraEntry plain = entry;
  plain.flags = static_cast<std::uint8_t>(plain.flags & ~quellmark_dat::XraEntry::kCompressed);
  return {reader, plain};
}

std::expected<bool, CompareFailure> same_streams(const ComparedCopy& first,
                                                 const ComparedCopy& second,
                                                 const quellmark_dat::EntryReadLimits& limits) {
  Stream a(EntryReader::open(first.reader, first.entry, limits));
  Stream b(EntryReader::open(second.reader, second.entry, limits));
  bool same = true;
  for (;;) {
    const bool more_a = a.fill();
    const bool more_b = b.fill();
    if (!more_a || !more_b) {
      same = !more_a && !more_b && !a.failed && !b.failed;
      break;
    }
    const std::size_t n = std::min(a.left.size(), b.left.size());
    if (std::memcmp(a.left.data(), b.left.data(), n) != 0) {
      same = false;
      break;
    }
    a.left = a.left.subspan(n);
    b.left = b.left.subspan(n);
  }
  a.drain();
  if (a.failed) return std::unexpected(CompareFailure{true, std::move(*a.failed)});
  b.drain();
  if (b.failed) return std::unexpected(CompareFailure{false, std::move(*b.failed)});
  return same;
}

} // namespace xra
