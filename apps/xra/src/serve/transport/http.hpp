#pragma once

#include "serve/transport/body.hpp"
#include "serve/transport/guard.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xra {

// What the server accepts before it refuses or hangs up.
struct HttpLimits {
  // Open at once. A new client beyond it takes the place of the oldest one
  // still sending its request, else of the oldest that has taken no part of
  // its answer for `stall_time`; when there is none, it is closed.
  std::size_t connections = 64;
  std::chrono::milliseconds stall_time{1000};
  std::uint32_t header_bytes = 8192; // request line and headers: 431 beyond
  std::size_t target_bytes = 2048;   // request target: 414 beyond
  std::uint64_t body_bytes = 8192;   // a declared body (no method here takes one): 413 beyond
  // The first byte of a request must come within this time of the
  // connection or of the previous answer, and the whole request within
  // `request_time` of its first byte: idle and slow clients are closed.
  std::chrono::milliseconds first_byte_time{3000};
  std::chrono::milliseconds request_time{10000};
  std::chrono::milliseconds write_time{30000}; // for the client to take one piece
  std::size_t piece_bytes = 65536;             // of a streamed body
  // After a refusal, what is still arriving is read and dropped for a
  // while, so the client sees the answer instead of a reset.
  std::chrono::milliseconds linger_time{1000};
  std::size_t linger_bytes = 1 << 20;
};

// One answer before the common headers are added. A `stream` replaces
// `body` and is only read when the answer has a body (not for HEAD).
struct HttpAnswer {
  unsigned status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::unique_ptr<BodyStream> stream;
};

using HttpRouter = std::function<HttpAnswer(const GuardRequest&)>;

// A single-threaded HTTP/1.1 server with asynchronous I/O: one slow client
// never stalls another. Every answer carries the security headers.
class HttpServer {
public:
  // Listens on `address`:`port` (0: a free port). The error is a sentence.
  static std::expected<std::unique_ptr<HttpServer>, std::string>
  listen(const std::string& address, std::uint16_t port, HttpLimits limits);
  ~HttpServer();

  std::uint16_t port() const;

  // Serves until SIGINT or SIGTERM; the signals are caught from listen() on.
  void run(HttpRouter router);

  struct Impl;

private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace xra
