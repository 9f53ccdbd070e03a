#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace xra {

// A body sent piece by piece as the client reads it, so a large answer
// costs one piece of memory and never holds up other clients.
class BodyStream {
public:
  virtual ~BodyStream() = default;

  // Does a bounded share of the work the body needs before its size is
  // known; true once it is ready. The server calls it again on later turns
  // of its loop, answering other clients in between.
  virtual bool prepare() { return true; }

  // The status to send instead of the answer's, once prepared: work that
  // failed on the way is a fault found before anything was sent.
  virtual unsigned status() const { return 0; }

  // The number of bytes the pieces add up to, sent as Content-Length.
  virtual std::uint64_t size() const = 0;

  // The next piece, valid until the next call; empty once `size()` bytes
  // were given. An error cuts the connection: the status is already sent.
  virtual std::expected<std::span<const char>, std::string> next() = 0;
};

// A body worked out over several turns, then sent in one piece: the
// subclass's prepare() fills `body_` and sets `ready_`.
class WholeBody : public BodyStream {
public:
  std::uint64_t size() const final { return body_.size(); }
  std::expected<std::span<const char>, std::string> next() final {
    if (sent_) return std::span<const char>();
    sent_ = true;
    return std::span<const char>(body_);
  }

protected:
  std::string body_;
  bool ready_ = false;

private:
  bool sent_ = false;
};

} // namespace xra
