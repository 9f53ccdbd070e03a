#pragma once

#include "serving_choice.hpp"

#include "quellmark_content/error.hpp"
#include "quellmark_dat/archive.hpp"

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace xra {

// One archive of a view, in mount order.
struct ViewSource {
  std::string shown; // displayed path
  std::shared_ptr<const quellmark_dat::XraReader> reader;
};

// The entry a view serves for one key.
struct ServedEntry {
  const quellmark_dat::ResourceNamespace* namespace_; // the serving archive's span
  quellmark_dat::XraEntry entry;
  std::size_t source;
};

// One archive's copy of a key.
struct HeldCopy {
  std::size_t source;
  quellmark_dat::XraEntry entry;
};

// Every copy of one key, in mount order.
struct KeyCopies {
  const quellmark_dat::ResourceNamespace* namespace_ = nullptr; // the first holder's span
  std::uint32_t file_id = 0;
  std::vector<HeldCopy> copies;
};

// The keys of a stack of archives in order (namespace bytes, then file id),
// each with the entry the layered resolver serves for it. Reads the indexes
// a block at a time, so memory follows the number of archives, not of
// entries. A namespace whose ids do not ascend is an error: lookups could
// not find all of them.
class ResolvedView {
public:
  explicit ResolvedView(std::vector<ViewSource> sources);
  ResolvedView(ResolvedView&&) = delete;

  // The next served entry; nothing after the last.
  std::expected<std::optional<ServedEntry>, quellmark_content::Error> next();

  // The next key and all its copies into `out` (its storage reused);
  // false after the last key.
  std::expected<bool, quellmark_content::Error> next_copies(KeyCopies& out);

  const ViewSource& source(std::size_t index) const { return sources_[index]; }
  std::size_t size() const { return sources_.size(); }

private:
  struct Cursor {
    std::size_t span = 0;   // current namespace span
    std::uint32_t read = 0; // records of the span read so far
    std::vector<quellmark_dat::XraEntry> block;
    std::size_t at = 0; // position in block
    bool have_previous = false;
    std::uint32_t previous = 0;
  };

  // Makes the cursor's head valid or moves it to the end.
  std::expected<void, quellmark_content::Error> settle(std::size_t index);
  bool at_end(std::size_t index) const;
  const quellmark_dat::ResourceNamespace& head_namespace(std::size_t index) const;

  std::vector<ViewSource> sources_;
  std::vector<Cursor> cursors_;
  std::uint32_t block_records_;
  bool started_ = false;
  ServingChoice choice_;
  std::vector<std::optional<quellmark_dat::ResourceMetadata>> holders_;
  KeyCopies key_;
};

} // namespace xra
