/*
 * Serves HTTP from one thread: listen() binds the socket, then run() stores the router, arms the
 * signal wait and the first accept, and drives the I/O context until it is stopped. Each admitted
 * socket becomes a session that goes from read() through on_read() and respond(), and back to
 * read() while the connection is kept alive. The handler of a pending read or write holds the
 * session's shared pointer, so a session dies once nothing is pending. Sessions and the accept
 * loop share limits, router and connection count without locks, because their handlers run inside
 * run().
 */
#include "serve_http.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <csignal>
#include <optional>

namespace xra {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

struct HttpServer::Impl {
  // Before the I/O context: sessions it still holds count down `live` as
  // it is destroyed.
  HttpLimits limits;
  HttpRouter router;
  // Sessions alive now: raised by the session constructor, lowered by its destructor, and compared
  // with the connection limit in accept().
  std::size_t live = 0;
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  // Both signals are registered on construction, so one that arrives before run() waits in the
  // set's queue instead of ending the process.
  net::signal_set signals{io, SIGINT, SIGTERM};
  net::steady_timer retry{io};

  void accept();
};

namespace {

void add_common_headers(http::response<http::string_body>& res) {
  res.set(http::field::server, "xra");
  res.set("Content-Security-Policy",
          "default-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set(http::field::cache_control, "no-store");
}

// One connection. It must be owned by a shared_ptr before read() is called, since its handlers
// take shared_from_this().
class Session : public std::enable_shared_from_this<Session> {
public:
  Session(tcp::socket socket, HttpServer::Impl& server)
      : stream_(std::move(socket)), server_(server) {
    ++server_.live;
  }
  ~Session() { --server_.live; }

  void read() {
    // A parser serves a single message, so each request gets a new one; buffer_ stays, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(server_.limits.header_bytes);
    parser_->body_limit(server_.limits.body_bytes);
    // One deadline covers the whole message: a client that trickles bytes does not extend it, and
    // at the default 10000 ms is cut off after ten seconds.
    stream_.expires_after(server_.limits.request_time);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->on_read(ec);
                     });
  }

private:
  void on_read(beast::error_code ec) {
    // The two limit errors share a category with the other parse errors, so they must be picked
    // out before the category test turns them into a 400.
    if (ec == http::error::header_limit) {
      return refuse(431, "The request line or headers are too long.\n");
    }
    if (ec == http::error::body_limit) return refuse(413, "The request body is too long.\n");
    // bad_target only lends its category here: a malformed request line gets a 400, while a reset
    // or timed-out connection has another category and falls through to close().
    if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return refuse(400, "The request is not HTTP/1.1.\n");
    }
    if (ec) return close(); // the peer left or was too slow
    const auto& req = parser_->get();
    if (req.target().size() > server_.limits.target_bytes) {
      return refuse(414, "The request target is too long.\n");
    }
    GuardRequest request;
    request.method = req.method_string();
    request.target = req.target();
    if (auto host = req.find(http::field::host); host != req.end()) request.host = host->value();
    if (auto cookie = req.find(http::field::cookie); cookie != req.end()) {
      request.cookie = cookie->value();
    }
    HttpAnswer answer;
    // An exception that left this handler would come out of io.run() and end the serving of every
    // connection.
    try {
      answer = server_.router(request);
    } catch (const std::exception&) {
      answer = {500, "text/plain; charset=utf-8", "The server could not answer.\n", {}};
    }
    const bool head = req.method() == http::verb::head;
    respond(std::move(answer), req.version(), req.keep_alive(), head);
  }

  // The connection closes after a refusal because part of the request may be unread, and those
  // bytes would be taken for the next request. 11 is HTTP/1.1 in Beast's numbering.
  void refuse(unsigned status, std::string text) {
    respond({status, "text/plain; charset=utf-8", std::move(text), {}}, 11, false, false);
  }

  void respond(HttpAnswer answer, unsigned version, bool keep_alive, bool head) {
    res_ = {};
    res_.version(version);
    res_.result(answer.status);
    add_common_headers(res_);
    if (!answer.content_type.empty()) res_.set(http::field::content_type, answer.content_type);
    // set() replaces a field of the same name, so a header from the router wins over a common one.
    for (auto& [name, value] : answer.headers)
      res_.set(name, value);
    // Taken before the body is moved away. A HEAD answer to a 1200-byte page thus announces 1200
    // and sends no body.
    const std::size_t size = answer.body.size();
    if (!head) res_.body() = std::move(answer.body);
    res_.content_length(size);
    res_.keep_alive(keep_alive);
    stream_.expires_after(server_.limits.write_time);
    // The write refers to res_ until its handler runs, which is why the response is a member and
    // not a local.
    http::async_write(stream_, res_,
                      [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        if (keep_alive) return self->read();
                        self->close();
                      });
  }

  // Errors are ignored as the peer may be gone already. The connection count drops later, when the
  // last handler releases the session.
  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  HttpServer::Impl& server_;
};

} // namespace

void HttpServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    // Returning without another accept() ends the loop for good.
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, say: try again shortly instead of spinning.
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this](beast::error_code) { accept(); });
      return;
    }
    // With the default of 64, the 65th connection is closed without an answer.
    if (live >= limits.connections) {
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      std::make_shared<Session>(std::move(socket), *this)->read();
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
  beast::error_code ec;
  const auto ip = net::ip::make_address(address, ec);
  if (ec) return std::unexpected("cannot read the address " + address + ": " + ec.message());
  const tcp::endpoint endpoint(ip, port);
  auto& acceptor = impl->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); ec) {
    return std::unexpected("cannot open a socket: " + ec.message());
  }
  // Has to precede bind() to let a restarted server take a port whose old connections still
  // linger.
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
  // The constructor is private, so make_unique cannot call it.
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

// Asks the socket instead of keeping the argument, so a request for port 0 yields the number the
// system picked.
std::uint16_t HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void HttpServer::run(HttpRouter router) {
  Impl& impl = *impl_;
  impl.router = std::move(router);
  // stop() makes run() return without finishing open sessions; their handlers are destroyed along
  // with the I/O context.
  impl.signals.async_wait([&impl](beast::error_code, int) { impl.io.stop(); });
  impl.accept();
  impl.io.run();
}

} // namespace xra
