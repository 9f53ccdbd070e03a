#pragma once

#include "serve/transport/body.hpp"
#include "stack/pattern_job.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace xra {

// An answer whose pattern compiles on a thread of its own, then the body
// `make` builds with it. The server's loop looks in a share per turn, so no
// other client waits on the compile. Past `budget`, or on a refusal, the
// answer is a 400 naming the reason; a client that leaves drops the job,
// which abandons the compile.
class PatternWait : public BodyStream {
public:
  using Make = std::function<std::unique_ptr<BodyStream>(GrepPattern)>;

  PatternWait(PatternJob job, std::chrono::milliseconds budget, std::chrono::microseconds slice,
              Make make);

  bool prepare() override;
  unsigned status() const override;
  std::uint64_t size() const override;
  std::expected<std::span<const char>, std::string> next() override;

private:
  void refuse(const quellmark_content::Error& error);

  std::optional<PatternJob> job_;
  std::chrono::milliseconds budget_;
  std::chrono::microseconds slice_;
  Make make_;
  std::optional<std::chrono::steady_clock::time_point> began_;
  std::unique_ptr<BodyStream> body_; // the page, or the refusal
  unsigned status_ = 0;
};

} // namespace xra
