/*
 * Lets jobs running in parallel write one output in job order: write() passes text on or holds it,
 * and finish() marks a job done so that advance() can move to later jobs.
 */
#include "ordered_output.hpp"

namespace xra {

void OrderedOutput::write(std::size_t job, std::string_view text) {
  std::unique_lock lock(mutex_);
  if (job == next_) {
    out_.write(text);
    return;
  }
  Held& held = held_[job];
  held.text.append(text);
  if (held.text.size() < kHeldLimit) return;
  turn_.wait(lock, [&] { return next_ == job; });
  // advance() wrote what was held when the job became the head.
}

void OrderedOutput::finish(std::size_t job, std::function<void(tool_common::Output&)> end) {
  std::lock_guard lock(mutex_);
  Held& held = held_[job];
  held.done = true;
  held.end = std::move(end);
  advance();
}

void OrderedOutput::advance() {
  for (;;) {
    auto it = held_.find(next_);
    if (it == held_.end()) break;
    out_.write(it->second.text);
    it->second.text.clear();
    // A head that is not done keeps its turn, and its further writes go straight out.
    if (!it->second.done) break;
    if (it->second.end) it->second.end(out_);
    held_.erase(it);
    ++next_;
  }
  turn_.notify_all();
}

} // namespace xra
