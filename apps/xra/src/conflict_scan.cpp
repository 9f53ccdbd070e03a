/*
 * Streams the keys that more than one archive holds. The constructor picks one of two paths: a
 * stack of exactly two archives is walked as a pair, and any other goes through the resolved view,
 * where keys with a single holder are skipped. The pair path keeps its position between calls and
 * takes the serving choice from a small table built in advance.
 */
#include "conflict_scan.hpp"

namespace xra {

using quellmark_dat::XraEntry;

ConflictScan::ConflictScan(std::vector<ViewSource> sources)
    : count_(sources.size()), view_(std::move(sources)) {
  if (count_ != 2) return;
  pair_.emplace(view_.source(0), view_.source(1));
  // Asks the serving rule once for each combination of fallback flags, so that held_by_both only
  // has to look up the answer. Index 2, for example, means that the first copy is a fallback and
  // the second is not.
  for (std::size_t flags = 0; flags < pair_serving_.size(); ++flags) {
    quellmark_dat::ServingRule rule;
    rule.offer({0, {0, 0, (flags & 2) != 0}});
    rule.offer({1, {0, 0, (flags & 1) != 0}});
    const quellmark_dat::Serving& serving = rule.decision();
    pair_serving_[flags] = {*serving.served, serving.reason};
  }
}

std::expected<bool, quellmark_content::Error> ConflictScan::next(Conflict& out) {
  if (pair_) return next_of_pair(out);
  for (;;) {
    auto served = view_.next();
    if (!served) return std::unexpected(std::move(served.error()));
    if (!*served) return false;
    const auto& holders = view_.holders();
    if (holders.size() < 2) continue;
    out.namespace_ = (*served)->namespace_;
    out.file_id = (*served)->entry.file_id;
    out.copies.assign(holders.begin(), holders.end());
    out.reason = (*served)->reason;
    // served is an index into copies, not an archive number: if archives 1 and 3 hold the key and
    // 3 serves it, served becomes 1.
    out.served = 0;
    for (std::size_t i = 0; i < holders.size(); ++i) {
      if (holders[i].source == (*served)->source) out.served = i;
    }
    return true;
  }
}

std::expected<bool, quellmark_content::Error> ConflictScan::next_of_pair(Conflict& out) {
  for (;;) {
    // A conflict is returned from the middle of a block, so the next call resumes here from the
    // saved positions.
    if (in_run_) {
      // Only keys in both blocks conflict; the rest are passed over.
      while (first_at_ < run_.first.size() && second_at_ < run_.second.size()) {
        const XraEntry& a = run_.first[first_at_];
        const XraEntry& b = run_.second[second_at_];
        // Steps through two blocks sorted by file id. With ids 1, 4, 7 and 2, 4 it passes 1 and 2,
        // reports 4, then stops as the second block is used up.
        if (a.file_id == b.file_id) {
          ++first_at_;
          ++second_at_;
          held_by_both(*run_.namespace_, a, b, out);
          return true;
        }
        if (a.file_id < b.file_id) {
          ++first_at_;
        } else {
          ++second_at_;
        }
      }
      // Reports how many entries of each block were used before the walk is asked for more. In the
      // example that is 2 and 2, so 7 is left for the walk to pair with what follows.
      pair_->take(first_at_, second_at_);
      in_run_ = false;
    }
    if (pair_->run(run_)) {
      in_run_ = true;
      first_at_ = 0;
      second_at_ = 0;
      continue;
    }
    PairWalk::Step step;
    auto more = pair_->next(step);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return false;
    // A null side means that only one archive holds the key, so the loop goes on.
    if (step.first != nullptr && step.second != nullptr) {
      held_by_both(*step.namespace_, *step.first, *step.second, out);
      return true;
    }
  }
}

void ConflictScan::held_by_both(const quellmark_dat::ResourceNamespace& ns, const XraEntry& first,
                                const XraEntry& second, Conflict& out) const {
  out.namespace_ = &ns;
  out.file_id = first.file_id;
  out.copies.resize(2);
  out.copies[0] = {0, first};
  out.copies[1] = {1, second};
  const PairServing& serving =
      pair_serving_[(first.fallback() ? 2 : 0) | (second.fallback() ? 1 : 0)];
  // Both archives hold the key here, so the archive number and the index into copies are the same.
  out.served = serving.served;
  out.reason = serving.reason;
}

} // namespace xra
