#pragma once

#include "resolved_view.hpp"

#include "quellmark_content/error.hpp"

#include <cstddef>
#include <expected>
#include <string_view>

namespace xra {

// One key that more than one archive holds, and which copy serves it.
struct Conflict {
  KeyCopies key;          // every copy, in mount order
  std::size_t served = 0; // index into key.copies
  bool regular = true;    // served as the first regular copy, else the first fallback

  // "first regular copy" or "first fallback copy".
  std::string_view reason() const;
};

// The keys of a stack that more than one archive holds, in key order,
// streamed from the sorted indexes: memory follows the number of archives.
class ConflictScan {
public:
  explicit ConflictScan(std::vector<ViewSource> sources);

  // The next conflict into `out`; false after the last.
  std::expected<bool, quellmark_content::Error> next(Conflict& out);

  const ViewSource& source(std::size_t index) const { return view_.source(index); }
  std::size_t size() const { return view_.size(); }

private:
  ResolvedView view_;
  ServingChoice choice_;
  std::vector<std::optional<quellmark_dat::ResourceMetadata>> holders_;
};

} // namespace xra
