#include "serve/transport/http.hpp"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <list>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace xra {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

class HttpSession;

struct HttpServer::Impl {
  // Before the I/O context: sessions it still holds leave `sessions` as it
  // is destroyed.
  HttpLimits limits;
  HttpRouter router;
  std::list<HttpSession*> sessions; // oldest first
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  net::signal_set signals{io, SIGINT, SIGTERM};
  net::steady_timer retry{io};
  // Held so that, out of descriptors, a waiting client can still be taken
  // and closed instead of left hanging in the backlog.
  int spare_fd = -1;

  ~Impl() {
    if (spare_fd >= 0) ::close(spare_fd);
  }
  void accept();
  void refuse_when_out_of_descriptors();
  void make_room();
};

namespace {

void keep_from_children(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

template <typename Response> void add_common_headers(Response& res) {
  res.set(http::field::server, "xra");
  // blob: images are the page's own previews, fetched with the token.
  res.set("Content-Security-Policy", "default-src 'self'; img-src 'self' blob:; object-src 'none'; "
                                     "base-uri 'none'; frame-ancestors 'none'");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set(http::field::cache_control, "no-store");
}

std::string host_text(const net::ip::address& address) {
  if (address.is_v6()) {
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string();
    return "[" + v6.to_string() + "]";
  }
  return address.to_string();
}

} // namespace

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
  HttpSession(tcp::socket socket, HttpServer::Impl& server)
      : stream_(std::move(socket)), buffer_(server.limits.header_bytes), server_(server) {
    beast::error_code ec;
    const auto local = stream_.socket().local_endpoint(ec);
    if (!ec) local_address_ = host_text(local.address());
    place_ = server_.sessions.insert(server_.sessions.end(), this);
  }
  ~HttpSession() { leave_table(); }

  void start() { wait_for_request(); }

  // Between requests, or in the middle of one not yet complete.
  bool awaiting_request() const { return awaiting_; }
  // Answering a client that has taken nothing for a while.
  bool stalled(std::chrono::steady_clock::time_point now) const {
    return !awaiting_ && now - progress_ > server_.limits.stall_time;
  }

  // Closes the connection for a newcomer; the pending operations end.
  void drop() {
    leave_table();
    close();
  }

private:
  void leave_table() {
    if (listed_) server_.sessions.erase(place_);
    listed_ = false;
  }

  void wait_for_request() {
    awaiting_ = true;
    if (buffer_.size() > 0) return read_header(); // pipelined
    stream_.expires_after(server_.limits.first_byte_time);
    stream_.async_read_some(buffer_.prepare(512),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->read_header();
                            });
  }

  void read_header() {
    parser_.emplace();
    parser_->header_limit(server_.limits.header_bytes);
    parser_->body_limit(server_.limits.body_bytes);
    stream_.expires_after(server_.limits.request_time);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              try {
                                self->on_header(ec);
                              } catch (const std::exception&) {
                                self->close();
                              }
                            });
  }

  void on_header(beast::error_code ec) {
    awaiting_ = false;
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      // The parser takes the request line as soon as it ends: without one,
      // the line itself outgrew the limit.
      const auto target = parser_->get().target();
      if (target.empty() || target.size() > server_.limits.target_bytes) {
        return refuse(414, "The request target is too long.\n");
      }
      return refuse(431, "The request line or headers are too long.\n");
    }
    if (ec == http::error::body_limit) return refuse(413, "The request body is too long.\n");
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return close();
    if (ec && ec.category() == http::make_error_code(http::error::bad_target).category()) {
      return refuse(400, "The request is not HTTP/1.1.\n");
    }
    if (ec) return close(); // the peer left or was too slow

    const auto& req = parser_->get();
    // One reading of the framing only: anything a proxy could read another
    // way is refused (RFC 9112, 6.1 and 6.3).
    if (req.count(http::field::transfer_encoding) > 0) {
      return refuse(400, "A request here carries no body; Transfer-Encoding is refused.\n");
    }
    if (req.count(http::field::content_length) > 1) {
      return refuse(400, "The request has more than one Content-Length.\n");
    }
    const auto length = parser_->content_length();
    if (length && *length > server_.limits.body_bytes) {
      return refuse(413, "The request body is too long.\n");
    }
    if (req.count(http::field::host) > 1) {
      return refuse(400, "The request has more than one Host.\n");
    }
    if (req.target().size() > server_.limits.target_bytes) {
      return refuse(414, "The request target is too long.\n");
    }
    const bool reads = req.method() == http::verb::get || req.method() == http::verb::head;
    const bool has_body = length && *length > 0;
    if (has_body && reads) return refuse(400, "A GET or HEAD request carries no body.\n");

    GuardRequest request;
    request.method = req.method_string();
    request.target = req.target();
    request.local_address = local_address_;
    if (auto host = req.find(http::field::host); host != req.end()) request.host = host->value();
    if (auto auth = req.find(http::field::authorization); auth != req.end()) {
      request.authorization = auth->value();
    }
    HttpAnswer answer;
    try {
      answer = server_.router(request);
    } catch (const std::exception&) {
      answer = {500, "text/plain; charset=utf-8", "The server could not answer.\n", {}, {}};
    }
    // A body left unread ends the connection; the linger drops it.
    const bool keep_alive = req.keep_alive() && !has_body;
    respond(std::move(answer), req.version(), keep_alive, req.method() == http::verb::head);
  }

  void refuse(unsigned status, std::string text) {
    respond({status, "text/plain; charset=utf-8", std::move(text), {}, {}}, 11, false, false);
  }

  void respond(HttpAnswer answer, unsigned version, bool keep_alive, bool head) {
    keep_alive_ = keep_alive;
    res_ = {};
    res_.version(version);
    res_.result(answer.status);
    add_common_headers(res_);
    if (!answer.content_type.empty()) res_.set(http::field::content_type, answer.content_type);
    for (auto& [name, value] : answer.headers)
      res_.set(name, value);
    body_ = std::move(answer.body);
    body_stream_ = std::move(answer.stream);
    body_sent_ = false;
    watched_ = false;
    head_ = head;
    send_when_ready();
  }

  // A body that takes long to make is made a share per turn of the loop.
  void send_when_ready() {
    progress_ = std::chrono::steady_clock::now();
    if (body_stream_ && !body_stream_->prepare()) {
      if (head_) return send_head_unmeasured();
      watch_for_leaving();
      net::post(stream_.get_executor(), [self = shared_from_this()] {
        // Dropped for a newcomer, or the client left: the work ends here.
        if (!self->stream_.socket().is_open()) return;
        self->send_when_ready();
      });
      return;
    }
    if (body_stream_ && body_stream_->status() != 0) res_.result(body_stream_->status());
    res_.content_length(body_stream_ ? body_stream_->size() : body_.size());
    res_.keep_alive(keep_alive_);
    res_.body().data = nullptr;
    res_.body().more = !head_;
    serializer_.emplace(res_);
    stream_.expires_after(server_.limits.write_time);
    http::async_write_header(stream_, *serializer_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                               if (ec) return self->close();
                               if (self->head_) return self->finished();
                               self->write_piece();
                             });
  }

  // HEAD wants no body: one share of the work is all it gets, and the length
  // goes unsaid when that share did not find it.
  void send_head_unmeasured() {
    body_stream_.reset();
    res_.keep_alive(keep_alive_);
    res_.body().data = nullptr;
    res_.body().more = false;
    serializer_.emplace(res_);
    stream_.expires_after(server_.limits.write_time);
    http::async_write_header(stream_, *serializer_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                               if (ec) return self->close();
                               self->finished();
                             });
  }

  // Nothing reads the connection while an answer is made, so a client that
  // closed it would go unnoticed until the answer is sent: its work would
  // run on for nothing. A peek tells a close from the next request's bytes.
  void watch_for_leaving() {
    if (watched_) return;
    watched_ = true;
    stream_.socket().async_wait(
        tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
          if (ec) return;
          char byte;
          const auto n =
              ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            self->close();
          }
        });
  }

  // Sends the next piece once the client has taken the previous one.
  void write_piece() {
    std::span<const char> piece;
    if (body_stream_) {
      auto next = body_stream_->next();
      if (!next) return close(); // the length promised cannot be kept
      piece = *next;
    } else if (!body_sent_) {
      piece = body_;
      body_sent_ = true;
    }
    auto& body = res_.body();
    body.data = piece.empty() ? nullptr : const_cast<char*>(piece.data());
    body.size = piece.size();
    body.more = !piece.empty();
    stream_.expires_after(server_.limits.write_time);
    http::async_write(
        stream_, *serializer_,
        [self = shared_from_this(), last = piece.empty()](beast::error_code ec, std::size_t) {
          if (ec == http::error::need_buffer) ec = {};
          if (ec) return self->close();
          self->progress_ = std::chrono::steady_clock::now();
          if (last) return self->finished();
          self->write_piece();
        });
  }

  void finished() {
    serializer_.reset();
    body_stream_.reset();
    body_ = {};
    if (keep_alive_) return wait_for_request();
    linger();
  }

  void linger() {
    awaiting_ = true; // nothing more is owed: a newcomer may take its place
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(server_.limits.linger_time);
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(discard_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ >= self->server_.limits.linger_bytes) {
                                return self->close();
                              }
                              self->drain();
                            });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_; // at most the header limit: what a request may need
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::response<http::buffer_body> res_;
  std::optional<http::response_serializer<http::buffer_body>> serializer_;
  std::string body_;
  std::unique_ptr<BodyStream> body_stream_;
  bool body_sent_ = false;
  bool watched_ = false; // for a client leaving while this answer is made
  bool keep_alive_ = false;
  bool head_ = false;
  bool awaiting_ = true;
  std::chrono::steady_clock::time_point progress_{}; // of the answer being sent
  std::size_t drained_ = 0;
  std::array<char, 16384> discard_{};
  std::string local_address_;
  HttpServer::Impl& server_;
  std::list<HttpSession*>::iterator place_;
  bool listed_ = true;
};

void HttpServer::Impl::make_room() {
  for (HttpSession* session : sessions) {
    if (session->awaiting_request()) {
      session->drop();
      return;
    }
  }
  const auto now = std::chrono::steady_clock::now();
  for (HttpSession* session : sessions) {
    if (session->stalled(now)) {
      session->drop();
      return;
    }
  }
}

void HttpServer::Impl::refuse_when_out_of_descriptors() {
  if (spare_fd < 0) return;
  ::close(spare_fd);
  const int taken = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  if (taken >= 0) ::close(taken);
  spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void HttpServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // By number: accept's errors are errno values.
      if (ec.value() == EMFILE || ec.value() == ENFILE) {
        refuse_when_out_of_descriptors();
      }
      // Try again shortly instead of spinning.
      retry.expires_after(std::chrono::milliseconds(20));
      retry.async_wait([this](beast::error_code) { accept(); });
      return;
    }
    keep_from_children(socket.native_handle());
    // The head and the body of an answer are separate writes: without this
    // the body waits for the client's delayed acknowledgement of the head.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (sessions.size() >= limits.connections) make_room();
    if (sessions.size() >= limits.connections) {
      socket.close(ignored);
    } else {
      std::make_shared<HttpSession>(std::move(socket), *this)->start();
    }
    accept();
  });
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;

std::expected<std::unique_ptr<HttpServer>, std::string>
HttpServer::listen(const std::string& address, std::uint16_t port, HttpLimits limits) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  impl->spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  beast::error_code ec;
  const auto ip = net::ip::make_address(address, ec);
  if (ec) return std::unexpected("cannot read the address " + address + ": " + ec.message());
  const tcp::endpoint endpoint(ip, port);
  auto& acceptor = impl->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); ec) {
    return std::unexpected("cannot open a socket: " + ec.message());
  }
  keep_from_children(acceptor.native_handle());
  if (acceptor.set_option(net::socket_base::reuse_address(true), ec); ec) {
    return std::unexpected("cannot set up the socket: " + ec.message());
  }
  if (acceptor.bind(endpoint, ec); ec) {
    return std::unexpected("cannot listen on " + address + " port " + std::to_string(port) + ": " +
                           ec.message());
  }
  if (acceptor.listen(net::socket_base::max_listen_connections, ec); ec) {
    return std::unexpected("cannot listen: " + ec.message());
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

std::uint16_t HttpServer::port() const {
  return impl_->acceptor.local_endpoint().port();
}

void HttpServer::run(HttpRouter router) {
  Impl& impl = *impl_;
  impl.router = std::move(router);
  impl.signals.async_wait([&impl](beast::error_code, int) { impl.io.stop(); });
  impl.accept();
  // A handler that throws has already lost its own connection; the others
  // carry on.
  for (;;) {
    try {
      impl.io.run();
      return;
    } catch (const std::exception&) {
    }
  }
}

} // namespace xra
