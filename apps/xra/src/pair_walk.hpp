#pragma once

#include "index_cursor.hpp"
#include "resolved_view.hpp"

#include "quellmark_content/error.hpp"
#include "quellmark_dat/archive.hpp"

#include <expected>

namespace xra {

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

  // Both sources must outlive the walk.
  PairWalk(const ViewSource& first, const ViewSource& second);

  // The next key into `step`; false after the last. Its entries stay valid
  // until the next call.
  std::expected<bool, quellmark_content::Error> next(Step& step) {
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

private:
  std::expected<void, quellmark_content::Error> settle();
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

} // namespace xra
