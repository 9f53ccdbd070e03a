/*
 * Holds an answer back while its pattern compiles, then forwards to the body made from the result.
 * Each prepare() waits one slice for the job; a finished pattern goes to make_, while a failed or
 * late one goes to refuse(), which puts a ready 400 body in its place. From then on body_ is set,
 * job_ is empty and the clock no longer matters.
 */
#include "serve/long/pattern_wait.hpp"

#include "serve/transport/json_answer.hpp"

#include <fmt/format.h>

namespace xra {

namespace {

class Refusal : public WholeBody {
public:
  explicit Refusal(std::string body) {
    body_ = std::move(body);
    ready_ = true;
  }
};

} // namespace

PatternWait::PatternWait(PatternJob job, std::chrono::milliseconds budget,
                         std::chrono::microseconds slice, Make make)
    : job_(std::move(job)), budget_(budget), slice_(slice), make_(std::move(make)) {}

void PatternWait::refuse(const quellmark_content::Error& error) {
  job_.reset();
  status_ = 400;
  body_ = std::make_unique<Refusal>(failure(status_, error).body);
}

bool PatternWait::prepare() {
  if (body_) return body_->prepare();
  const auto now = std::chrono::steady_clock::now();
  if (!began_) began_ = now;
  auto result = job_->wait_for(slice_);
  if (!result) {
    // Checked only after a slice ended without a result, so a pattern that finishes in the last
    // slice is still used.
    if (std::chrono::steady_clock::now() - *began_ >= budget_) {
      refuse(quellmark_content::Error(fmt::format(
          "pattern too costly: it did not compile within the limit of {} ms", budget_.count())));
      return true;
    }
    return false;
  }
  job_.reset();
  if (!*result) {
    refuse(result->error());
    return true;
  }
  body_ = make_(std::move(**result));
  return body_->prepare();
}

unsigned PatternWait::status() const {
  if (status_ != 0) return status_;
  return body_ ? body_->status() : 0;
}

std::uint64_t PatternWait::size() const {
  return body_ ? body_->size() : 0;
}

std::expected<std::span<const char>, std::string> PatternWait::next() {
  if (!body_) return std::span<const char>();
  return body_->next();
}

} // namespace xra
