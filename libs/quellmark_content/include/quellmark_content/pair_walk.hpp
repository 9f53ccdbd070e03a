#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_content/index_cursor.hpp"
#include "quellmark_content/resolved_view.hpp"
#include "quellmark_dat/archive.hpp"

#include <cstddef>
#include <expected>
#include <span>

namespace quellmark_content {

// The keys of two archives merged in step (namespace bytes, then file id),
// each with the entry of every archive holding it: the usual comparison or
// stack of just two, with no heap, and the namespaces of the heads compared
// once per pair of spans rather than for every key.
class PairWalk {
public:
  // One key: its namespace, and each archive's entry, null where that
  // archive does not hold it.
  struct Step {
    const quellmark_dat::ResourceNamespace* namespace_ = nullptr;
    const quellmark_dat::XraEntry* first = nullptr;
    const quellmark_dat::XraEntry* second = nullptr;
  };

  // Keys both heads share a namespace with: the records left in each
  // block, ascending, all of that namespace.
  struct Run {
    const quellmark_dat::ResourceNamespace* namespace_ = nullptr;
    std::span<const quellmark_dat::XraEntry> first;
    std::span<const quellmark_dat::XraEntry> second;
  };

  // Both sources must outlive the walk.
  PairWalk(const ViewSource& first, const ViewSource& second);

  // The next key into `step`; false after the last. Its entries stay valid
  // until the next call.
  std::expected<bool, Error> next(Step& step) {
    if (first_.left_in_block() == 0 || second_.left_in_block() == 0) [[unlikely]] {
      if (auto ok = settle(); !ok) return std::unexpected(std::move(ok.error()));
    }
    // Settled, a cursor has records in its block unless it is at its end.
    const bool in_first = first_.left_in_block() != 0;
    const bool in_second = second_.left_in_block() != 0;
    int order = 0;
    if (in_first && in_second) [[likely]] {
      order = namespace_order();
      if (order == 0) {
        const std::uint32_t x = first_.head().file_id;
        const std::uint32_t y = second_.head().file_id;
        order = (x > y) - (x < y);
      }
    } else if (in_first || in_second) {
      order = in_first ? -1 : 1;
    } else {
      return false;
    }
    step.first = nullptr;
    step.second = nullptr;
    if (order <= 0) {
      step.namespace_ = &first_.head_namespace();
      step.first = &first_.head();
      first_.skip();
    }
    if (order >= 0) {
      step.namespace_ = &second_.head_namespace();
      step.second = &second_.head();
      second_.skip();
    }
    return true;
  }

  // The run at the heads into `run` when both have records of one
  // namespace; false otherwise, and then next() takes the walk on. A
  // caller merges the run itself, for walks over millions of keys, and
  // then says how far it got with take().
  bool run(Run& run) noexcept {
    if (first_.left_in_block() == 0 || second_.left_in_block() == 0 || namespace_order() != 0) {
      return false;
    }
    run.namespace_ = &first_.head_namespace();
    run.first = {first_.head_ptr(), first_.left_in_block()};
    run.second = {second_.head_ptr(), second_.left_in_block()};
    return true;
  }
  // Moves past the first `first` and `second` records of the last run.
  void take(std::size_t first, std::size_t second) noexcept {
    first_.skip(first);
    second_.skip(second);
  }

private:
  std::expected<void, Error> settle();
  // The order of the heads' namespaces, worked out again only when a
  // cursor has moved to another span.
  int namespace_order() noexcept {
    const quellmark_dat::ResourceNamespace* x = &first_.head_namespace();
    const quellmark_dat::ResourceNamespace* y = &second_.head_namespace();
    if (x != first_ns_ || y != second_ns_) [[unlikely]]
      compare_namespaces(x, y);
    return namespace_order_;
  }
  void compare_namespaces(const quellmark_dat::ResourceNamespace* x,
                          const quellmark_dat::ResourceNamespace* y) noexcept;

  IndexCursor first_;
  IndexCursor second_;
  const quellmark_dat::ResourceNamespace* first_ns_ = nullptr;
  const quellmark_dat::ResourceNamespace* second_ns_ = nullptr;
  int namespace_order_ = 0;
};

} // namespace quellmark_content
