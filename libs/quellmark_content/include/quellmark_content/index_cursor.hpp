#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_dat/archive.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quellmark_content {

// One archive's index records in key order, namespace span by span, read a
// block at a time. A namespace whose ids do not ascend is an error: lookups
// could not find all of them.
class IndexCursor {
public:
  // `shown` names the archive in errors; both must outlive the cursor.
  IndexCursor(const quellmark_dat::XraReader& reader, const std::string& shown,
              std::uint32_t block_records)
      : reader_(&reader), shown_(&shown), block_records_(block_records) {}

  // Makes the head valid or moves the cursor to its end; reads only when
  // the block is used up.
  std::expected<void, Error> settle() {
    if (at_ < block_.size()) return {};
    return refill();
  }
  bool at_end() const noexcept { return span_ >= reader_->namespace_spans().size(); }
  // Moves to the first record of key (ns, id) or after it, finding it by
  // bisection: a walk resumed deep into a large index reads a few records,
  // not all before it.
  std::expected<void, quellmark_content::Error> seek(const quellmark_dat::ResourceNamespace& ns,
                                                     std::uint64_t id);

  // The head's namespace span and record; valid after settle() when not at the end.
  const quellmark_dat::ResourceNamespace& head_namespace() const noexcept {
    return reader_->namespace_spans()[span_].namespace_;
  }
  const quellmark_dat::XraEntry& head() const noexcept { return block_[at_]; }
  // The records of the block from the head on, all of the head's span.
  const quellmark_dat::XraEntry* head_ptr() const noexcept { return block_.data() + at_; }
  std::size_t left_in_block() const noexcept { return block_.size() - at_; }
  void skip(std::size_t n = 1) noexcept { at_ += n; }

  const quellmark_dat::XraReader& reader() const noexcept { return *reader_; }

private:
  std::expected<void, Error> refill();

  const quellmark_dat::XraReader* reader_;
  const std::string* shown_;
  std::uint32_t block_records_;
  std::size_t span_ = 0;   // current namespace span
  std::uint32_t read_ = 0; // records of the span read so far
  std::vector<quellmark_dat::XraEntry> block_;
  std::size_t at_ = 0; // position in block_
  bool have_previous_ = false;
  std::uint32_t previous_ = 0;
};

// Index records buffered per archive: large blocks for a few archives,
// small ones for a wide directory.
std::uint32_t block_records_for(std::size_t archives);

} // namespace quellmark_content
