#pragma once

#include "tool_common/output.hpp"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace xra {

// Output of jobs run in parallel, written in job order. A job's text goes
// straight out when all jobs before it are done; otherwise it is held,
// and a job that holds more than kHeldLimit waits for its turn, so memory
// stays bounded however much a job writes.
class OrderedOutput {
public:
  static constexpr std::size_t kHeldLimit = std::size_t{1} << 20;

  explicit OrderedOutput(tool_common::Output& out) : out_(out) {}

  void write(std::size_t job, std::string_view text);
  // The job is done; `end` runs in job order, after its text.
  void finish(std::size_t job, std::function<void(tool_common::Output&)> end);

private:
  struct Held {
    std::string text;
    bool done = false;
    std::function<void(tool_common::Output&)> end;
  };
  // Writes out what the head jobs hold. Called with the lock held.
  void advance();

  tool_common::Output& out_;
  std::mutex mutex_;
  std::condition_variable turn_;
  std::size_t next_ = 0;
  std::map<std::size_t, Held> held_;
};

} // namespace xra
