/*
 * Walks two copies in step to collect one page of each and the offsets where they differ. run()
 * calls step_together() while both copies last, then step_longer() to complete the page of the one
 * that goes on. The two cursors move by the same number of bytes during the first phase, so
 * left_.at stands for both. Progress lives in the cursors and flags, which lets a later run()
 * carry on where the last one stopped.
 */
#include "serve/long/copy_compare.hpp"

#include "serve/long/entry_stream.hpp"

#include <algorithm>
#include <cstring>

namespace xra {

namespace {

// The offset of the first byte where the two spans differ, from `skip` on.
std::optional<std::size_t> mismatch_from(std::span<const std::uint8_t> a,
                                         std::span<const std::uint8_t> b, std::size_t skip) {
  // Both spans must have the same length, as only a's is looked at. The offset returned counts
  // from the start of the span, not from `skip`.
  if (skip >= a.size()) return std::nullopt;
  // Equal pieces are the common case, and memcmp tells them fastest.
  if (std::memcmp(a.data() + skip, b.data() + skip, a.size() - skip) == 0) return std::nullopt;
  const auto m = std::mismatch(a.begin() + static_cast<std::ptrdiff_t>(skip), a.end(),
                               b.begin() + static_cast<std::ptrdiff_t>(skip));
  if (m.first == a.end()) return std::nullopt;
  return static_cast<std::size_t>(m.first - a.begin());
}

} // namespace

std::expected<void, quellmark_content::Error> CopyCompare::Cursor::fill() {
  // New bytes are fetched only when the piece is used up, because the next read ends the life of
  // the span in hand. An empty piece marks the end, and after it the contents aren't asked again.
  if (!piece.empty() || ended) return {};
  auto next = contents->next();
  if (!next) return std::unexpected(std::move(next.error()));
  piece = *next;
  ended = piece.empty();
  return {};
}

void CopyCompare::Cursor::take(std::size_t n, std::uint64_t from, std::uint64_t to,
                               std::string& kept) {
  // Cuts the piece to the part inside [from, to). With at = 64, n = 64 and a page of [100, 200),
  // lo is 100 and hi is 128: 28 bytes are kept, starting 36 into the piece. Without overlap lo is
  // not below hi, and nothing is kept.
  const std::uint64_t lo = std::max(from, at);
  const std::uint64_t hi = std::min(to, at + n);
  if (lo < hi) {
    kept.append(reinterpret_cast<const char*>(piece.data() + (lo - at)),
                static_cast<std::size_t>(hi - lo));
  }
  piece = piece.subspan(n);
  at += n;
}

CopyCompare::CopyCompare(std::unique_ptr<EntryContents> a, std::unique_ptr<EntryContents> b,
                         std::uint64_t at, std::uint64_t page)
    : left_{std::move(a), {}}, right_{std::move(b), {}} {
  // Rounds down to a row of 16 bytes: 100 becomes 96, and the page is counted from there.
  result_.at = at / 16 * 16;
  end_ = result_.at + page;
}

// Defined here because the header only declares EntryContents, and unique_ptr needs the whole type
// to delete it.
CopyCompare::~CopyCompare() = default;

std::expected<bool, quellmark_content::Error> CopyCompare::step_together() {
  if (auto filled = left_.fill(); !filled) return std::unexpected(std::move(filled.error()));
  if (auto filled = right_.fill(); !filled) return std::unexpected(std::move(filled.error()));
  if (left_.ended || right_.ended) return true;
  // The copies may come in pieces of different sizes; the shorter piece sets the step, and the
  // rest of the longer one waits for the next.
  const std::size_t n = std::min(left_.piece.size(), right_.piece.size());
  const auto sa = left_.piece.first(n);
  const auto sb = right_.piece.first(n);
  const std::uint64_t o = left_.at;
  if (!result_.first_difference) {
    if (auto m = mismatch_from(sa, sb, 0)) result_.first_difference = o + *m;
  }
  if (!result_.next_difference && o + n > end_) {
    // Passes over the bytes still inside the page. With o = 64 and end_ = 100 the search begins 36
    // bytes into the piece; once o is past end_ it begins at 0.
    const auto skip = static_cast<std::size_t>(std::max(o, end_) - o);
    if (auto m = mismatch_from(sa, sb, skip)) result_.next_difference = o + *m;
  }
  left_.take(n, result_.at, end_, result_.a_page);
  right_.take(n, result_.at, end_, result_.b_page);
  // A difference after the page implies that the first one is known too, since the same bytes were
  // searched for it just before.
  if (result_.next_difference && left_.at >= end_) {
    done_ = true;
    return true;
  }
  return false;
}

std::expected<bool, quellmark_content::Error> CopyCompare::step_longer() {
  Cursor& longer = left_.ended ? right_ : left_;
  if (longer.at >= end_) return true;
  if (auto filled = longer.fill(); !filled) return std::unexpected(std::move(filled.error()));
  if (longer.ended) return true;
  // The whole piece is passed, but take() keeps just the bytes before end_.
  longer.take(longer.piece.size(), result_.at, end_, left_.ended ? result_.b_page : result_.a_page);
  return false;
}

std::expected<bool, quellmark_content::Error>
CopyCompare::run(std::chrono::steady_clock::time_point until) {
  while (!done_) {
    if (together_) {
      auto over = step_together();
      if (!over) return std::unexpected(std::move(over.error()));
      if (*over && !done_) {
        // One copy ended at `shorter`: the other differs from there on, and
        // the rest of its page is still to read.
        together_ = false;
        const std::uint64_t shorter = left_.at;
        // With sizes 100 and 300 and a page of [0, 160), an equal start gives a first difference
        // at 100 and a next one at max(100, 160) = 160. Had the longer copy ended at 150, there
        // would be no next one.
        const std::uint64_t longer_size = (left_.ended ? right_ : left_).contents->size();
        if (longer_size > shorter) {
          if (!result_.first_difference) result_.first_difference = shorter;
          if (!result_.next_difference && longer_size > end_) {
            result_.next_difference = std::max(shorter, end_);
          }
        }
      }
    } else {
      auto over = step_longer();
      if (!over) return std::unexpected(std::move(over.error()));
      done_ = *over;
    }
    // The clock is read after a step, so even a call whose time has already passed moves the walk
    // on.
    if (!done_ && std::chrono::steady_clock::now() >= until) return false;
  }
  return true;
}

} // namespace xra
