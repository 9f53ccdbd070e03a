#include "stack/pattern_job.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace xra {

namespace {

std::atomic<std::size_t> g_running{0};

bool take_slot(std::size_t limit) {
  std::size_t now = g_running.load();
  do {
    if (now >= limit) return false;
  } while (!g_running.compare_exchange_weak(now, now + 1));
  return true;
}

} // namespace

struct PatternJob::State {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result> result;
};

std::optional<PatternJob> PatternJob::start(PatternOptions options, std::size_t limit) {
  if (!take_slot(limit)) return std::nullopt;
  auto state = std::make_shared<State>();
  try {
    std::thread([state, options = std::move(options)] {
      // Behind whoever waits for answers: a long compile takes the time
      // the rest of the process leaves over.
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
      Result result = GrepPattern::compile(options);
      {
        std::lock_guard lock(state->mutex);
        // Free before the result is seen, so that a caller's next compile
        // finds the slot.
        g_running.fetch_sub(1);
        state->result.emplace(std::move(result));
      }
      state->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    g_running.fetch_sub(1);
    return std::nullopt;
  }
  return PatternJob(std::move(state));
}

std::optional<PatternJob::Result> PatternJob::wait_for(std::chrono::microseconds wait) {
  std::unique_lock lock(state_->mutex);
  if (!state_->done.wait_for(lock, wait, [&] { return state_->result.has_value(); })) {
    return std::nullopt;
  }
  Result result = std::move(*state_->result);
  state_->result.reset();
  return result;
}

std::size_t PatternJob::running() {
  return g_running.load();
}

} // namespace xra
