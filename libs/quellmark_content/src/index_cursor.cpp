/*
 * Reads an archive's index block by block, one namespace after another, and checks while loading
 * that file ids strictly ascend. A seek finds the starting record by binary search and empties the
 * block; the next refill loads from there. The last id of a block is kept so that the check also
 * spans block boundaries within a namespace.
 */
#include "quellmark_content/index_cursor.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <vector>

namespace quellmark_content {

namespace {

// The position of the first record whose id does not exceed the one before
// it, or n when they all ascend: four records a step with one branch, as a
// block is nearly always in order.
std::uint32_t ascending_run(const quellmark_dat::XraEntry* e, std::uint32_t n) noexcept {
  const quellmark_dat::XraEntry* p = e + 1;
  const quellmark_dat::XraEntry* const end = e + n;
  // A failing group leaves p at its start, and the single steps below find the exact spot: ids 1 2
  // 5 4 6 give 3.
  for (; end - p >= 4; p += 4) {
    const bool ascend = (p[-1].file_id < p[0].file_id) & (p[0].file_id < p[1].file_id) &
                        (p[1].file_id < p[2].file_id) & (p[2].file_id < p[3].file_id);
    if (!ascend) break;
  }
  while (p < end && p[-1].file_id < p->file_id)
    ++p;
  return static_cast<std::uint32_t>(std::min(p, end) - e);
}

} // namespace

std::uint32_t block_records_for(std::size_t archives) {
  constexpr std::size_t kBudget = std::size_t{1} << 20; // records over all cursors
  // 1000 archives get 1048 records each; 2 are capped at 4096, and 100000 are raised from 10 to
  // 16. The inner max avoids dividing by zero.
  const std::size_t each = kBudget / std::max<std::size_t>(archives, 1);
  return static_cast<std::uint32_t>(std::clamp<std::size_t>(each, 16, 4096));
}

// Lands on the first record of `ns` whose id is not below `id`. If the namespace is absent, the
// cursor stands at the start of the next greater one, or at the end.
std::expected<void, Error> IndexCursor::seek(const quellmark_dat::ResourceNamespace& ns,
                                             std::uint64_t id) {
  const auto& spans = reader_->namespace_spans();
  // The spans are in strict namespace order (checked at open).
  span_ = 0;
  while (span_ < spans.size() && spans[span_].namespace_ < ns)
    ++span_;
  read_ = 0;
  block_.clear();
  at_ = 0;
  have_previous_ = false;
  if (span_ == spans.size() || spans[span_].namespace_ != ns) return {};
  const auto& span = spans[span_];
  std::uint32_t lo = 0, hi = span.entry_count;
  std::vector<quellmark_dat::XraEntry> one(1);
  // Ids 3, 7, 9 and a sought 8: mid 1 moves lo to 2, mid 2 moves hi to 2, so reading starts at the
  // 9.
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (auto ok = reader_->read_entries(span.start_index + mid, one); !ok) {
      return std::unexpected(Error::from_dat(ok.error())
                                 .context(fmt::format("failed to read the index of {}", *shown_)));
    }
    if (one[0].file_id < id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  read_ = lo;
  return {};
}

std::expected<void, Error> IndexCursor::refill() {
  const auto& spans = reader_->namespace_spans();
  // Loops because a span may be used up or empty. Success with no record left in the block means
  // the end of the index.
  while (at_ >= block_.size() && span_ < spans.size()) {
    const auto& span = spans[span_];
    if (read_ == span.entry_count) {
      ++span_;
      read_ = 0;
      // Ids start over in each namespace, so they are not compared across spans.
      have_previous_ = false;
      continue;
    }
    const std::uint32_t n = std::min(block_records_, span.entry_count - read_);
    block_.resize(n);
    at_ = 0;
    auto ok = reader_->read_entries(span.start_index + read_, block_);
    std::optional<std::uint32_t> out_of_order;
    if (ok) {
      const std::uint32_t i = ascending_run(block_.data(), n);
      // The run check sees only this block, so its first id is compared with the last of the block
      // before; equal ids count as out of order too.
      if (have_previous_ && block_[0].file_id <= previous_) {
        out_of_order = 0;
      } else if (i < n) {
        out_of_order = i;
      }
      // Makes the position archive-wide: start 100, 4096 already read and offset 5 give 4201.
      if (out_of_order) *out_of_order += span.start_index + read_;
      have_previous_ = true;
      previous_ = block_[n - 1].file_id;
    }
    if (!ok) {
      return std::unexpected(Error::from_dat(ok.error())
                                 .context(fmt::format("failed to read the index of {}", *shown_)));
    }
    if (out_of_order) {
      return std::unexpected(Error(fmt::format(
          "{}: the file ids of namespace {} do not ascend at index {}, so lookups miss entries "
          "(see xra verify)",
          *shown_, span.namespace_.as_str(), *out_of_order)));
    }
    read_ += n;
  }
  return {};
}

} // namespace quellmark_content
