/*
 * Sets up two index cursors, one per source, and keeps them in step for a pairwise walk.
 */
#include "quellmark_content/pair_walk.hpp"

namespace quellmark_content {

PairWalk::PairWalk(const ViewSource& first, const ViewSource& second)
    : first_(*first.reader, first.shown, block_records_for(2)),
      second_(*second.reader, second.shown, block_records_for(2)) {}

std::expected<void, Error> PairWalk::settle() {
  if (auto ok = first_.settle(); !ok) return ok;
  return second_.settle();
}

// Keeps the pointers, not copies, and reduces their order to -1, 0 or 1; both must be non-null.
void PairWalk::compare_namespaces(const quellmark_dat::ResourceNamespace* x,
                                  const quellmark_dat::ResourceNamespace* y) noexcept {
  first_ns_ = x;
  second_ns_ = y;
  const auto order = *x <=> *y;
  namespace_order_ = order < 0 ? -1 : order > 0 ? 1 : 0;
}

} // namespace quellmark_content
