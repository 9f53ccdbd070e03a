/*
 * Steps through the resources that more than one source holds, reporting their copies and which
 * copy is served. With exactly two sources it walks the pair directly and uses serving decisions
 * tabulated in the constructor; any other count goes through the merged view. Both paths return
 * false at the end and an error when a read fails.
 */
#include "quellmark_content/conflict_scan.hpp"

namespace quellmark_content {

using quellmark_dat::XraEntry;

ConflictScan::ConflictScan(std::vector<ViewSource> sources)
    : count_(sources.size()), view_(std::move(sources)) {
  if (count_ != 2) return;
  pair_.emplace(view_.source(0), view_.source(1));
  // Bit 1 of the index is source 0's flag and bit 0 is source 1's, so entry 2 holds the decision
  // for a flag set in source 0 only.
  for (std::size_t flags = 0; flags < pair_serving_.size(); ++flags) {
    quellmark_dat::ServingRule rule;
    rule.offer({0, {0, 0, (flags & 2) != 0}});
    rule.offer({1, {0, 0, (flags & 1) != 0}});
    const quellmark_dat::Serving& serving = rule.decision();
    pair_serving_[flags] = {*serving.served, serving.reason};
  }
}

std::expected<bool, Error> ConflictScan::next_beyond_run(Conflict& out) {
  return pair_ ? next_of_pair(out) : next_of_stack(out);
}

std::expected<bool, Error> ConflictScan::next_of_stack(Conflict& out) {
  for (;;) {
    auto served = view_.next();
    if (!served) return std::unexpected(std::move(served.error()));
    if (!*served) return false;
    const auto& holders = view_.holders();
    if (holders.size() < 2) continue;
    out.namespace_ = (*served)->namespace_;
    out.file_id = (*served)->entry.file_id;
    out.copies.clear();
    for (const HeldEntry& held : holders)
      out.copies.push_back({held.source, &held.entry});
    out.reason = (*served)->reason;
    out.served = 0;
    // Turns the serving source's number into a position in `copies`, which follows holder order:
    // holders from sources 1 and 4 with 4 serving give 1.
    for (std::size_t i = 0; i < holders.size(); ++i) {
      if (holders[i].source == (*served)->source) out.served = i;
    }
    return true;
  }
}

std::expected<bool, Error> ConflictScan::next_of_pair(Conflict& out) {
  for (;;) {
    // A finished run is handed back first, with the positions reached on both sides, before the
    // walk is asked for more.
    if (in_run_) {
      pair_->take(first_at_, second_at_);
      in_run_ = false;
    }
    if (pair_->run(run_)) {
      in_run_ = true;
      first_at_ = 0;
      second_at_ = 0;
      if (next_in_run(out)) return true;
      continue;
    }
    PairWalk::Step step;
    auto more = pair_->next(step);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return false;
    // A step with one side null is a resource without a rival, so the loop goes on.
    if (step.first != nullptr && step.second != nullptr) {
      pair_conflict(*step.namespace_, *step.first, *step.second, out);
      return true;
    }
  }
}

} // namespace quellmark_content
