#pragma once

#include "serve_guard.hpp"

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
  std::size_t connections = 64;     // open at once; more are closed on accept
  std::uint32_t header_bytes = 8192; // request line and headers: 431 beyond
  std::size_t target_bytes = 2048;   // request target: 414 beyond
  std::uint64_t body_bytes = 8192;   // a body (no method here needs one): 413 beyond
  // A request must arrive whole within this time of the connection or of
  // the previous answer: it closes idle and slow clients alike.
  std::chrono::milliseconds request_time{10000};
  std::chrono::milliseconds write_time{120000}; // to send one answer
};

// One answer before the common headers are added.
struct HttpAnswer {
  unsigned status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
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
