#pragma once

#include "resolved_view.hpp"

#include "quellmark_content/error.hpp"
#include "quellmark_dat/layered_resolver.hpp"

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

namespace xra {

// One key that more than one archive holds, and which copy serves it.
struct Conflict {
  const quellmark_dat::ResourceNamespace* namespace_ = nullptr;
  std::uint32_t file_id = 0;
  std::vector<HeldEntry> copies; // every copy, in mount order
  std::size_t served = 0;        // index into copies
  quellmark_dat::ServingReason reason = quellmark_dat::ServingReason::FirstRegularCopy;
};

// The keys of a stack that more than one archive holds, in key order,
// streamed from the sorted indexes: memory follows the number of archives.
class ConflictScan {
public:
  explicit ConflictScan(std::vector<ViewSource> sources);

  // The next conflict into `out` (its storage reused); false after the last.
  std::expected<bool, quellmark_content::Error> next(Conflict& out);

  const ViewSource& source(std::size_t index) const { return view_.source(index); }
  std::size_t size() const { return count_; }

private:
  std::size_t count_;
  ResolvedView view_;
};

} // namespace xra
