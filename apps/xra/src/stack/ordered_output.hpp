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
// straight out when all jobs before it are done; otherwise it is held.
// Once kHeldLimit bytes or kHeldJobs jobs are held, a job that is not the
// head waits for its turn, so memory stays bounded however much the jobs
// write while a long one runs ahead of them.
class OrderedOutput {
public:
  static constexpr std::size_t kHeldLimit = std::size_t{2} << 20;
  static constexpr std::size_t kHeldJobs = 4096;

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
  bool over_limit() const noexcept {
    return held_bytes_ >= kHeldLimit || held_.size() >= kHeldJobs;
  }

  tool_common::Output& out_;
  std::mutex mutex_;
  std::condition_variable turn_;
  std::size_t next_ = 0;
  std::map<std::size_t, Held> held_;
  std::size_t held_bytes_ = 0;
};

} // namespace xra
