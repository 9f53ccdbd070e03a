#pragma once

#include "pair_walk.hpp"
#include "resolved_view.hpp"

#include "quellmark_content/error.hpp"
#include "quellmark_dat/layered_resolver.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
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
  // The serving rule's choice between the copies of two archives, for each
  // pair of fallback flags (first archive's in bit 1).
  struct PairServing {
    std::size_t served;
    quellmark_dat::ServingReason reason;
  };

  // next() for a stack of two archives, walked in step.
  std::expected<bool, quellmark_content::Error> next_of_pair(Conflict& out);
  void held_by_both(const quellmark_dat::ResourceNamespace& ns, const quellmark_dat::XraEntry& first,
                    const quellmark_dat::XraEntry& second, Conflict& out) const;

  std::size_t count_;
  ResolvedView view_;
  std::optional<PairWalk> pair_;
  std::array<PairServing, 4> pair_serving_{};
  PairWalk::Run run_;
  bool in_run_ = false;
  std::size_t first_at_ = 0;  // position in run_.first
  std::size_t second_at_ = 0; // position in run_.second
};

} // namespace xra
