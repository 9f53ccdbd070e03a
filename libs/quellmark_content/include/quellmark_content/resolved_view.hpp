#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_content/index_cursor.hpp"
#include "quellmark_content/repository.hpp"
#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/layered_resolver.hpp"

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quellmark_content {

// One archive of a view, in mount order.
struct ViewSource {
  std::string shown; // displayed path
  std::shared_ptr<const quellmark_dat::XraReader> reader;
  std::string native{}; // the path's own bytes, for a host that escapes them itself
};

// The archives of a mount as a view takes them, in mount order.
std::vector<ViewSource> view_sources(const ContentRepository& repository);

// The entry a view serves for one key.
struct ServedEntry {
  const quellmark_dat::ResourceNamespace* namespace_; // the serving archive's span
  quellmark_dat::XraEntry entry;
  std::size_t source;
  quellmark_dat::ServingReason reason;
};

// One archive's entry for the key last served.
struct HeldEntry {
  std::size_t source;
  quellmark_dat::XraEntry entry;
};

// The keys of a stack of archives in order (namespace bytes, then file id),
// each with the entry the serving rule picks for it. Reads the indexes
// a block at a time, so memory follows the number of archives, not of
// entries. A namespace whose ids do not ascend is an error: lookups could
// not find all of them.
class ResolvedView {
public:
  explicit ResolvedView(std::vector<ViewSource> sources);
  ResolvedView(ResolvedView&&) = delete;

  // The next served entry; nothing after the last.
  std::expected<std::optional<ServedEntry>, Error> next();
  // The same without a copy: the entry stays valid until the next call;
  // null after the last. For walks over millions of keys.
  std::expected<const ServedEntry*, Error> advance();

  // Starts the walk at key (ns, id) or the first after it; only before
  // the first next().
  std::expected<void, quellmark_content::Error> seek(const quellmark_dat::ResourceNamespace& ns,
                                                     std::uint64_t id);

  const ViewSource& source(std::size_t index) const { return sources_[index]; }
  std::size_t source_count() const noexcept { return sources_.size(); }
  // Every archive holding the key next() returned last, in mount order.
  const std::vector<HeldEntry>& holders() const noexcept {
    // One archive alone: its one holder is the entry served, copied when asked.
    if (sources_.size() == 1 && !holders_.empty()) holders_.front().entry = current_.entry;
    return holders_;
  }

private:
  // Makes the cursor's head valid or moves it to the end.
  std::expected<void, Error> settle(std::size_t index) { return cursors_[index].settle(); }
  bool at_end(std::size_t index) const { return cursors_[index].at_end(); }
  const quellmark_dat::ResourceNamespace& head_namespace(std::size_t index) const {
    return cursors_[index].head_namespace();
  }
  const quellmark_dat::XraEntry& head(std::size_t index) const { return cursors_[index].head(); }
  // Head key order (namespace bytes, file id), then mount order.
  bool head_before(std::size_t a, std::size_t b) const;
  bool same_head_key(std::size_t a, std::size_t b) const;
  auto heap_order() const;
  void push_head(std::size_t index);
  std::size_t pop_head();

  std::vector<ViewSource> sources_;
  std::vector<IndexCursor> cursors_;
  bool started_ = false;
  // The cursors not at their end, a heap on head_before: each key costs a
  // logarithm of the number of archives, not a pass over all of them.
  std::vector<std::size_t> heads_;
  mutable std::vector<HeldEntry> holders_;
  quellmark_dat::ServingRule rule_; // reused from key to key
  ServedEntry current_{};           // what advance() returned last
};

} // namespace quellmark_content
