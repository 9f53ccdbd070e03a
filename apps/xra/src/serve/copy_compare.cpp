#include "serve/copy_compare.hpp"

#include "serve/serve_entry_stream.hpp"

#include <algorithm>
#include <span>

namespace xra {

namespace {

// A copy's contents with the offset of the piece in hand.
struct Cursor {
  EntryContents& contents;
  std::span<const std::uint8_t> piece;
  std::uint64_t at = 0; // offset of piece's first byte
  bool ended = false;

  std::expected<void, quellmark_content::Error> fill() {
    if (!piece.empty() || ended) return {};
    auto next = contents.next();
    if (!next) return std::unexpected(std::move(next.error()));
    piece = *next;
    ended = piece.empty();
    return {};
  }
  // Moves past the first `n` bytes of the piece, keeping those in [from, to).
  void take(std::size_t n, std::uint64_t from, std::uint64_t to, std::string& kept) {
    const std::uint64_t lo = std::max(from, at);
    const std::uint64_t hi = std::min(to, at + n);
    if (lo < hi) {
      kept.append(reinterpret_cast<const char*>(piece.data() + (lo - at)),
                  static_cast<std::size_t>(hi - lo));
    }
    piece = piece.subspan(n);
    at += n;
  }
};

// The offset of the first byte where the two spans differ, from `skip` on.
std::optional<std::size_t> mismatch_from(std::span<const std::uint8_t> a,
                                         std::span<const std::uint8_t> b, std::size_t skip) {
  if (skip >= a.size()) return std::nullopt;
  const auto m = std::mismatch(a.begin() + static_cast<std::ptrdiff_t>(skip), a.end(),
                               b.begin() + static_cast<std::ptrdiff_t>(skip));
  if (m.first == a.end()) return std::nullopt;
  return static_cast<std::size_t>(m.first - a.begin());
}

} // namespace

std::expected<CopyComparison, quellmark_content::Error>
compare_copies(EntryContents& a, EntryContents& b, std::uint64_t at, std::uint64_t page) {
  CopyComparison result;
  result.at = at / 16 * 16;
  const std::uint64_t end = result.at + page;
  Cursor left{a, {}}, right{b, {}};
  for (;;) {
    if (auto filled = left.fill(); !filled) return std::unexpected(std::move(filled.error()));
    if (auto filled = right.fill(); !filled) return std::unexpected(std::move(filled.error()));
    if (left.ended || right.ended) break;
    const std::size_t n = std::min(left.piece.size(), right.piece.size());
    const auto sa = left.piece.first(n);
    const auto sb = right.piece.first(n);
    const std::uint64_t o = left.at;
    if (!result.first_difference) {
      if (auto m = mismatch_from(sa, sb, 0)) result.first_difference = o + *m;
    }
    if (!result.next_difference && o + n > end) {
      const auto skip = static_cast<std::size_t>(std::max(o, end) - o);
      if (auto m = mismatch_from(sa, sb, skip)) result.next_difference = o + *m;
    }
    left.take(n, result.at, end, result.a_page);
    right.take(n, result.at, end, result.b_page);
    if (result.next_difference && left.at >= end) return result;
  }
  // One copy ended at `shorter`: the other differs from there on, and the
  // rest of its page is still to read.
  const std::uint64_t shorter = left.at;
  Cursor& longer = left.ended ? right : left;
  std::string& kept = left.ended ? result.b_page : result.a_page;
  const std::uint64_t longer_size = longer.contents.size();
  if (longer_size > shorter) {
    if (!result.first_difference) result.first_difference = shorter;
    if (!result.next_difference && longer_size > end) {
      result.next_difference = std::max(shorter, end);
    }
  }
  while (longer.at < end) {
    if (auto filled = longer.fill(); !filled) return std::unexpected(std::move(filled.error()));
    if (longer.ended) break;
    longer.take(longer.piece.size(), result.at, end, kept);
  }
  return result;
}

} // namespace xra
