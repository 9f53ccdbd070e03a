/*
 * Merges the indexes of a stack of archives into one ascending run of keys, each with the entry
 * that serves it. Each archive has a cursor with a block of buffered records, and settle() refills
 * it or moves it to the next namespace. next() settles the drained cursors, takes the smallest
 * head key, offers its copies to the serving rule in mount order, and steps past all of them. This
 * needs each archive's spans in namespace byte order and the ids within a span ascending.
 */
#include "resolved_view.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::ResourceNamespace;
using quellmark_dat::XraEntry;

namespace {

// Index records buffered per archive: large blocks for a few archives,
// small ones for a wide directory.
std::uint32_t block_records_for(std::size_t archives) {
  constexpr std::size_t kBudget = std::size_t{1} << 20; // records over all cursors
  // Up to 256 archives get the full 4096 records each, and 1000 get 1048. Beyond 65536 the floor
  // of 16 holds, and the total exceeds the budget.
  const std::size_t each = kBudget / std::max<std::size_t>(archives, 1);
  return static_cast<std::uint32_t>(std::clamp<std::size_t>(each, 16, 4096));
}

// The namespaces' byte order, as their own comparison gives it, in one
// pass over the fields: the merge compares heads for every key.
int compare_namespaces(const ResourceNamespace& a, const ResourceNamespace& b) noexcept {
  if (&a == &b) return 0;
  return std::memcmp(a.bytes().data(), b.bytes().data(), ResourceNamespace::kSize);
}

} // namespace

// The other members take their size from sources_, as the argument has been moved from, so
// sources_ must stay declared before them.
ResolvedView::ResolvedView(std::vector<ViewSource> sources)
    : sources_(std::move(sources)), cursors_(sources_.size()),
      block_records_(block_records_for(sources_.size())) {}

// True only once settle() has moved past the last span; a cursor that has just used up its last
// block is not there yet.
bool ResolvedView::at_end(std::size_t index) const {
  return cursors_[index].span >= sources_[index].reader->namespace_spans().size();
}

const ResourceNamespace& ResolvedView::head_namespace(std::size_t index) const {
  return sources_[index].reader->namespace_spans()[cursors_[index].span].namespace_;
}

std::expected<void, Error> ResolvedView::settle(std::size_t index) {
  Cursor& c = cursors_[index];
  const auto& reader = *sources_[index].reader;
  const auto& spans = reader.namespace_spans();
  while (c.at >= c.block.size() && c.span < spans.size()) {
    const auto& span = spans[c.span];
    // The span changes only when its records are all read and the block is used up, so a block
    // never mixes namespaces and head_namespace() fits every record in it. Empty spans are passed
    // over here too.
    if (c.read == span.entry_count) {
      ++c.span;
      c.read = 0;
      c.have_previous = false;
      continue;
    }
    const std::uint32_t n = std::min(block_records_, span.entry_count - c.read);
    c.block.clear();
    c.at = 0;
    std::optional<std::uint32_t> out_of_order;
    auto ok = reader.for_each_entry(
        span.start_index + c.read, n, [&](std::uint32_t position, const XraEntry& e) {
          // The previous id is kept from block to block within a span, so a break at a block's
          // edge is found as well. Equal ids count: 5, 9, 9 is reported at the second 9.
          if (c.have_previous && e.file_id <= c.previous && !out_of_order) {
            out_of_order = position;
          }
          c.have_previous = true;
          c.previous = e.file_id;
          c.block.push_back(e);
        });
    if (!ok) {
      return std::unexpected(
          Error::from_dat(ok.error())
              .context(fmt::format("failed to read the index of {}", sources_[index].shown)));
    }
    if (out_of_order) {
      return std::unexpected(Error(fmt::format(
          "{}: the file ids of namespace {} do not ascend at index {}, so lookups miss entries "
          "(see xra verify)",
          sources_[index].shown, span.namespace_.as_str(), *out_of_order)));
    }
    c.read += n;
  }
  return {};
}

std::expected<std::optional<ServedEntry>, Error> ResolvedView::next() {
  const std::size_t count = sources_.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (!started_ || (!at_end(i) && cursors_[i].at >= cursors_[i].block.size())) {
      if (auto ok = settle(i); !ok) return std::unexpected(std::move(ok.error()));
    }
  }
  started_ = true;

  // The smallest head key; ties keep mount order.
  std::optional<std::size_t> lowest;
  for (std::size_t i = 0; i < count; ++i) {
    if (at_end(i)) continue;
    if (!lowest) {
      lowest = i;
      continue;
    }
    const int order = compare_namespaces(head_namespace(i), head_namespace(*lowest));
    const std::uint32_t ida = cursors_[i].block[cursors_[i].at].file_id;
    const std::uint32_t idb = cursors_[*lowest].block[cursors_[*lowest].at].file_id;
    if (order < 0 || (order == 0 && ida < idb)) lowest = i;
  }
  if (!lowest) return std::nullopt;

  const ResourceNamespace& ns = head_namespace(*lowest);
  const std::uint32_t file_id = cursors_[*lowest].block[cursors_[*lowest].at].file_id;
  holders_.clear();
  rule_.reset();
  // Archives before the lowest cannot hold this key: on a tie the earlier one would have been
  // chosen.
  for (std::size_t i = *lowest; i < count; ++i) {
    if (at_end(i) || compare_namespaces(head_namespace(i), ns) != 0) continue;
    const XraEntry& e = cursors_[i].block[cursors_[i].at];
    if (e.file_id != file_id) continue;
    rule_.offer({i, quellmark_dat::ResourceMetadata{e.file_id, e.size, e.fallback()}});
    holders_.push_back({i, e});
  }
  const quellmark_dat::Serving& serving = rule_.decision();
  // Someone holds the key, so some holder serves it.
  const std::size_t served = *serving.served;
  ServedEntry result{&head_namespace(served), cursors_[served].block[cursors_[served].at], served,
                     serving.reason};
  // Every holder moves on, not just the serving one, or the same key would come up again from the
  // others.
  for (const HeldEntry& held : holders_)
    ++cursors_[held.source].at;
  return result;
}

} // namespace xra
