#include "quellmark_content/resolved_view.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace quellmark_content {

using quellmark_dat::ResourceNamespace;
using quellmark_dat::XraEntry;

namespace {

// The namespaces' byte order, as their own comparison gives it, in one
// pass over the fields: the merge compares heads for every key.
int compare_namespaces(const ResourceNamespace& a, const ResourceNamespace& b) noexcept {
  if (&a == &b) return 0;
  return std::memcmp(a.bytes().data(), b.bytes().data(), ResourceNamespace::kSize);
}

} // namespace

std::vector<ViewSource> view_sources(const ContentRepository& repository) {
  std::vector<ViewSource> sources;
  sources.reserve(repository.sources().size());
  for (const auto& mounted : repository.sources())
    sources.push_back({mounted.shown(), mounted.reader(), mounted.native_path()});
  return sources;
}

ResolvedView::ResolvedView(std::vector<ViewSource> sources) : sources_(std::move(sources)) {
  const std::uint32_t block_records = block_records_for(sources_.size());
  cursors_.reserve(sources_.size());
  for (const ViewSource& source : sources_)
    cursors_.emplace_back(*source.reader, source.shown, block_records);
}

std::expected<void, Error> ResolvedView::seek(const ResourceNamespace& ns, std::uint64_t id) {
  for (IndexCursor& cursor : cursors_) {
    if (auto ok = cursor.seek(ns, id); !ok) return ok;
  }
  return {};
}

bool ResolvedView::head_before(std::size_t a, std::size_t b) const {
  if (const int order = compare_namespaces(head_namespace(a), head_namespace(b)); order != 0) {
    return order < 0;
  }
  if (head(a).file_id != head(b).file_id) return head(a).file_id < head(b).file_id;
  return a < b;
}

bool ResolvedView::same_head_key(std::size_t a, std::size_t b) const {
  return head(a).file_id == head(b).file_id &&
         compare_namespaces(head_namespace(a), head_namespace(b)) == 0;
}

// The heap functions keep the largest on top; comparing the other way
// round puts the smallest there.
auto ResolvedView::heap_order() const {
  return [this](std::size_t a, std::size_t b) { return head_before(b, a); };
}

void ResolvedView::push_head(std::size_t index) {
  heads_.push_back(index);
  if (heads_.size() == 1) return;
  std::push_heap(heads_.begin(), heads_.end(), heap_order());
}

std::size_t ResolvedView::pop_head() {
  if (heads_.size() > 1) {
    std::pop_heap(heads_.begin(), heads_.end(), heap_order());
  }
  const std::size_t index = heads_.back();
  heads_.pop_back();
  return index;
}

std::expected<std::optional<ServedEntry>, Error> ResolvedView::next() {
  auto served = advance();
  if (!served) return std::unexpected(std::move(served.error()));
  if (*served == nullptr) return std::nullopt;
  return **served;
}

std::expected<const ServedEntry*, Error> ResolvedView::advance() {
  if (sources_.size() == 1 && started_) {
    // One archive: every key is held once, in the order of its index.
    IndexCursor& c = cursors_[0];
    if (c.left_in_block() == 0) {
      if (auto ok = c.settle(); !ok) return std::unexpected(std::move(ok.error()));
      if (c.at_end()) {
        holders_.clear();
        return nullptr;
      }
      current_.namespace_ = &c.head_namespace();
    }
    const XraEntry& e = c.head();
    c.skip();
    current_.entry = e;
    current_.reason = quellmark_dat::ServingRule::lone_holder_reason(e.fallback());
    return &current_;
  }
  if (!started_) {
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      if (auto ok = settle(i); !ok) return std::unexpected(std::move(ok.error()));
    }
    heads_.reserve(sources_.size());
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      if (!at_end(i)) push_head(i);
    }
    started_ = true;
  } else {
    // The holders of the key served last have moved past it: they take
    // their places again with their next keys, in mount order.
    for (const HeldEntry& held : holders_) {
      if (auto ok = settle(held.source); !ok) return std::unexpected(std::move(ok.error()));
    }
    for (const HeldEntry& held : holders_) {
      if (!at_end(held.source)) push_head(held.source);
    }
  }
  holders_.clear();
  if (heads_.empty()) return nullptr;

  const std::size_t lowest = pop_head();
  if (heads_.empty() || !same_head_key(heads_.front(), lowest)) {
    // The usual key, held once: it serves, for the reason a lone holder has.
    const XraEntry& e = head(lowest);
    holders_.push_back({lowest, e});
    cursors_[lowest].skip();
    current_ = {&head_namespace(lowest), e, lowest,
                quellmark_dat::ServingRule::lone_holder_reason(e.fallback())};
    return &current_;
  }
  // The smallest head key and every archive holding it, in mount order.
  rule_.reset();
  const auto hold = [&](std::size_t i) {
    const XraEntry& e = head(i);
    rule_.offer({i, quellmark_dat::ResourceMetadata{e.file_id, e.size, e.fallback()}});
    holders_.push_back({i, e});
  };
  hold(lowest);
  while (!heads_.empty() && same_head_key(heads_.front(), lowest))
    hold(pop_head());
  const quellmark_dat::Serving& serving = rule_.decision();
  // Someone holds the key, so some holder serves it.
  const std::size_t served = *serving.served;
  current_ = {&head_namespace(served), head(served), served, serving.reason};
  for (const HeldEntry& held : holders_)
    cursors_[held.source].skip();
  return &current_;
}

} // namespace quellmark_content
