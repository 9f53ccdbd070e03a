#include "resolved_view.hpp"

#include <algorithm>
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
  const std::size_t each = kBudget / std::max<std::size_t>(archives, 1);
  return static_cast<std::uint32_t>(std::clamp<std::size_t>(each, 16, 4096));
}

} // namespace

ResolvedView::ResolvedView(std::vector<ViewSource> sources)
    : sources_(std::move(sources)), cursors_(sources_.size()),
      block_records_(block_records_for(sources_.size())), choice_(sources_.size()),
      holders_(sources_.size()) {}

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

std::expected<bool, Error> ResolvedView::next_copies(KeyCopies& out) {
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
    const auto& a = head_namespace(i);
    const auto& b = head_namespace(*lowest);
    const std::uint32_t ida = cursors_[i].block[cursors_[i].at].file_id;
    const std::uint32_t idb = cursors_[*lowest].block[cursors_[*lowest].at].file_id;
    if (a < b || (a == b && ida < idb)) lowest = i;
  }
  out.copies.clear();
  if (!lowest) return false;

  const ResourceNamespace& ns = head_namespace(*lowest);
  const std::uint32_t file_id = cursors_[*lowest].block[cursors_[*lowest].at].file_id;
  out.namespace_ = &ns;
  out.file_id = file_id;
  for (std::size_t i = *lowest; i < count; ++i) {
    if (at_end(i) || head_namespace(i) != ns) continue;
    const XraEntry& e = cursors_[i].block[cursors_[i].at];
    if (e.file_id != file_id) continue;
    out.copies.push_back({i, e});
  }
  for (const HeldCopy& copy : out.copies)
    ++cursors_[copy.source].at;
  return true;
}

std::expected<std::optional<ServedEntry>, Error> ResolvedView::next() {
  auto more = next_copies(key_);
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::nullopt;
  for (const HeldCopy& copy : key_.copies) {
    holders_[copy.source] =
        quellmark_dat::ResourceMetadata{copy.entry.file_id, copy.entry.size, copy.entry.fallback()};
  }
  const auto served = choice_.choose({key_.namespace_->as_str(), key_.file_id}, holders_);
  ServedEntry result{nullptr, {}, 0};
  for (const HeldCopy& copy : key_.copies) {
    if (served && *served == copy.source) {
      result = {key_.namespace_, copy.entry, copy.source};
    }
    holders_[copy.source].reset();
  }
  return result;
}

} // namespace xra
