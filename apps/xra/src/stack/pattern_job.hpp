#pragma once

#include "stack/grep_pattern.hpp"

#include "quellmark_content/error.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>

namespace xra {

// A pattern compiled on a thread of its own, so that whoever asked can go
// on with other work. A compile cannot be interrupted: dropping the job
// abandons it, and the thread ends on its own and discards the result.
// Running threads are counted, abandoned ones too, so a caller can bound
// how many compile at once.
class PatternJob {
public:
  using Result = std::expected<GrepPattern, quellmark_content::Error>;

  // Nothing when `limit` compiles are already running.
  static std::optional<PatternJob> start(PatternOptions options, std::size_t limit);

  // The result, once the compile has ended within `wait`; given once.
  std::optional<Result> wait_for(std::chrono::microseconds wait);

  // Compiles running now, abandoned ones too.
  static std::size_t running();

  struct State;

private:
  explicit PatternJob(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

} // namespace xra
