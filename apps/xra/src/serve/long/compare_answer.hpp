#pragma once

#include "serve/long/copy_compare.hpp"
#include "serve/transport/body.hpp"
#include "serve/transport/http.hpp"

#include "quellmark_dat/archive.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace xra {

// One copy of the compare view: where it is and its index fields.
struct CompareSide {
  std::size_t index;   // its archive's number
  std::string path;    // as shown
  std::string on_disk; // its file now against the mounted one
  std::string label;
  quellmark_dat::XraEntry entry;
};

// The compare view's answer. Two large equal copies are read to their ends,
// so each prepare() compares for at most `slice` and the server answers
// other clients between slices. The walk holds its own readers, so the
// stack it came from may be remounted meanwhile.
class CompareAnswer : public WholeBody {
public:
  CompareAnswer(CompareSide a, CompareSide b, std::unique_ptr<CopyCompare> walk, std::uint64_t page,
                std::chrono::microseconds slice);

  bool prepare() override;
  unsigned status() const override { return status_; }

  // The whole answer, once prepare() has said it is ready.
  HttpAnswer take();

private:
  void finish();

  CompareSide a_, b_;
  std::unique_ptr<CopyCompare> walk_;
  std::uint64_t page_;
  std::chrono::microseconds slice_;
  unsigned status_ = 200;
};

} // namespace xra
