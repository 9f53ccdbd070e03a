#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_content/pair_walk.hpp"
#include "quellmark_content/resolved_view.hpp"
#include "quellmark_dat/layered_resolver.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quellmark_content {

// One archive's copy of a key that more than one archive holds.
struct ConflictCopy {
  std::size_t source;
  const quellmark_dat::XraEntry* entry; // valid until the scan's next call
};

// One key that more than one archive holds, and which copy serves it.
struct Conflict {
  const quellmark_dat::ResourceNamespace* namespace_ = nullptr;
  std::uint32_t file_id = 0;
  std::vector<ConflictCopy> copies; // every copy, in mount order
  std::size_t served = 0;           // index into copies
  quellmark_dat::ServingReason reason = quellmark_dat::ServingReason::FirstRegularCopy;
};

// The keys of a stack that more than one archive holds, in key order,
// streamed from the sorted indexes: memory follows the number of archives.
// The same answers as ResolvedView's holders, with a walk in step for the
// usual two archives. An index that cannot be read, or whose ids do not
// ascend, ends the scan with ResolvedView's error.
class ConflictScan {
public:
  explicit ConflictScan(std::vector<ViewSource> sources);

  // The next conflict into `out` (its storage reused); false after the last.
  std::expected<bool, Error> next(Conflict& out) {
    // Inline for the usual conflict of two archives, a key both hold in the
    // run at hand.
    if (in_run_ && next_in_run(out)) return true;
    return next_beyond_run(out);
  }

  // Calls visit(conflict) for each conflict in turn, as next() gives them,
  // the conflict valid during the call: for a pair of archives of a
  // million keys, whose loop stays here instead of leaving at each one.
  template <class Visit> std::expected<void, Error> each(Visit&& visit) {
    Conflict c;
    return each(
        [&](const quellmark_dat::ResourceNamespace& ns, const quellmark_dat::XraEntry& first,
            const quellmark_dat::XraEntry& second) {
          pair_conflict(ns, first, second, c);
          visit(std::as_const(c));
        },
        visit);
  }

  // The same for a caller that takes the usual conflict of two archives,
  // a key both hold in the run at hand, as its two entries:
  // pair(namespace, first, second), valid during the call, whose conflict
  // pair_conflict() gives. Any other conflict goes to visit(conflict).
  template <class Pair, class Visit> std::expected<void, Error> each(Pair&& pair, Visit&& visit) {
    Conflict c;
    for (;;) {
      if (in_run_) {
        const quellmark_dat::ResourceNamespace& ns = *run_.namespace_;
        const quellmark_dat::XraEntry* a = run_.first.data() + first_at_;
        const quellmark_dat::XraEntry* b = run_.second.data() + second_at_;
        const quellmark_dat::XraEntry* const a_end = run_.first.data() + run_.first.size();
        const quellmark_dat::XraEntry* const b_end = run_.second.data() + run_.second.size();
        while (a != a_end && b != b_end) {
          if (a->file_id == b->file_id) {
            pair(ns, *a, *b);
            ++a;
            ++b;
          } else if (a->file_id < b->file_id) {
            ++a;
          } else {
            ++b;
          }
        }
        first_at_ = static_cast<std::size_t>(a - run_.first.data());
        second_at_ = static_cast<std::size_t>(b - run_.second.data());
      }
      auto more = next_beyond_run(c);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      visit(std::as_const(c));
    }
  }

  // The conflict of a key both archives of a pair hold, from their entries.
  void pair_conflict(const quellmark_dat::ResourceNamespace& ns,
                     const quellmark_dat::XraEntry& first, const quellmark_dat::XraEntry& second,
                     Conflict& out) const {
    out.namespace_ = &ns;
    out.file_id = first.file_id;
    if (out.copies.size() != 2) out.copies.resize(2);
    out.copies[0] = {0, &first};
    out.copies[1] = {1, &second};
    const PairServing& serving =
        pair_serving_[(first.fallback() ? 2 : 0) | (second.fallback() ? 1 : 0)];
    out.served = serving.served;
    out.reason = serving.reason;
  }

  const ViewSource& source(std::size_t index) const { return view_.source(index); }
  std::size_t size() const { return count_; }

private:
  // The serving rule's choice between the copies of two archives, for each
  // pair of fallback flags (first archive's in bit 1).
  struct PairServing {
    std::size_t served;
    quellmark_dat::ServingReason reason;
  };

  // The next key held by both archives in the run at hand into `out`;
  // false once the run is used up. Keys only one holds are passed over.
  bool next_in_run(Conflict& out) {
    while (first_at_ < run_.first.size() && second_at_ < run_.second.size()) {
      const quellmark_dat::XraEntry& a = run_.first[first_at_];
      const quellmark_dat::XraEntry& b = run_.second[second_at_];
      if (a.file_id == b.file_id) {
        ++first_at_;
        ++second_at_;
        pair_conflict(*run_.namespace_, a, b, out);
        return true;
      }
      if (a.file_id < b.file_id) {
        ++first_at_;
      } else {
        ++second_at_;
      }
    }
    return false;
  }
  // next() past the run at hand: the next run of two archives walked in
  // step, or the merged walk of any other number.
  std::expected<bool, Error> next_beyond_run(Conflict& out);
  std::expected<bool, Error> next_of_pair(Conflict& out);
  std::expected<bool, Error> next_of_stack(Conflict& out);
  std::size_t count_;
  ResolvedView view_;
  std::optional<PairWalk> pair_;
  std::array<PairServing, 4> pair_serving_{};
  PairWalk::Run run_;
  bool in_run_ = false;
  std::size_t first_at_ = 0;  // position in run_.first
  std::size_t second_at_ = 0; // position in run_.second
};

} // namespace quellmark_content
