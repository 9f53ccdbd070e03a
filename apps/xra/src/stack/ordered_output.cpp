/*
 * Puts the output of parallel jobs in order under one mutex: the head job, next_, writes straight
 * to out_, other jobs' text is held until advance() reaches them, and only finish() moves the head
 * on, so a job number that is never finished blocks those after it.
 */
#include "stack/ordered_output.hpp"

namespace xra {

void OrderedOutput::write(std::size_t job, std::string_view text) {
  std::unique_lock lock(mutex_);
  if (job != next_ && over_limit()) {
    // advance() writes out what the job holds when it becomes the head.
    turn_.wait(lock, [&] { return next_ == job; });
  }
  if (job == next_) {
    out_.write(text);
    return;
  }
  held_[job].text.append(text);
  held_bytes_ += text.size();
}

void OrderedOutput::finish(std::size_t job, std::function<void(tool_common::Output&)> end) {
  std::unique_lock lock(mutex_);
  if (job != next_ && over_limit()) turn_.wait(lock, [&] { return next_ == job; });
  Held& held = held_[job];
  held.done = true;
  held.end = std::move(end);
  advance();
}

void OrderedOutput::advance() {
  const std::size_t before = next_;
  for (;;) {
    auto it = held_.find(next_);
    if (it == held_.end()) break;
    out_.write(it->second.text);
    held_bytes_ -= it->second.text.size();
    it->second.text.clear();
    // An unfinished head stays in the map with its text emptied, so its later writes can go
    // straight out in order.
    if (!it->second.done) break;
    if (it->second.end) it->second.end(out_);
    held_.erase(it);
    ++next_;
  }
  // Waiters each wait for their own job number, so waking just one could wake the wrong one.
  if (next_ != before) turn_.notify_all();
}

} // namespace xra
