/*
 * Makes the session token and decides whether a request passes, is refused or is redirected. The
 * check runs in a fixed order, and the first test that settles the matter ends it: Host, method, a
 * token in the query, then the Authorization header for API paths. Both places that take a token
 * compare it through the same constant-time function.
 */
#include "serve/transport/guard.hpp"

#include "serve/transport/url.hpp"

#include <array>
#include <cerrno>
#include <fmt/format.h>
#include <stdexcept>
#include <sys/random.h>

namespace xra {

std::string random_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot read random bytes for the session token");
    }
    // The kernel may hand over fewer bytes than asked, so the count adds up and the next call
    // fills only the rest.
    got += static_cast<std::size_t>(n);
  }
  std::string token;
  for (unsigned char b : bytes)
    token += fmt::format("{:02x}", b);
  return token;
}

bool same_secret(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  // XOR leaves a bit set where two bytes differ and OR keeps it, so the loop has no early exit
  // whose timing would tell how many leading bytes matched.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

RequestGuard::RequestGuard(std::string token, std::uint16_t port,
                           std::optional<std::string> extra_host, bool any_address)
    : token_(std::move(token)), port_suffix_(fmt::format(":{}", port)),
      hosts_{fmt::format("127.0.0.1:{}", port), fmt::format("localhost:{}", port),
             fmt::format("[::1]:{}", port)},
      any_address_(any_address) {
  if (extra_host) hosts_.push_back(fmt::format("{}:{}", *extra_host, port));
}

bool RequestGuard::host_allowed(std::string_view host, std::string_view local_address) const {
  for (const std::string& allowed : hosts_) {
    if (host == allowed) return true;
  }
  // An address literal cannot be rebound by DNS, so the one the connection
  // reached is safe to accept.
  return any_address_ && !local_address.empty() && host.starts_with(local_address) &&
         host.substr(local_address.size()) == port_suffix_;
}

bool RequestGuard::authorized(std::optional<std::string_view> header) const {
  constexpr std::string_view kScheme = "Bearer ";
  if (!header || !header->starts_with(kScheme)) return false;
  return same_secret(header->substr(kScheme.size()), token_);
}

GuardDecision RequestGuard::check(const GuardRequest& request) const {
  using Kind = GuardDecision::Kind;
  if (!request.host || !host_allowed(*request.host, request.local_address)) {
    return {Kind::Refuse, 403, "This server answers only to its own address.", {}};
  }
  const Target target = split_target(request.target);
  // A remount changes what is served: it is the one POST, and like every
  // API request it needs the token, which no other site can send.
  const bool remount = request.method == "POST" && target.path == "/api/remount";
  if (request.method != "GET" && request.method != "HEAD" && !remount) {
    return {Kind::Refuse, 405, "Only GET and HEAD are allowed.", {}};
  }
  // This comes before the header test and covers every path, so a wrong query token is refused
  // even beside a valid header.
  if (auto token = query_param(target.query, "token")) {
    if (!same_secret(*token, token_)) {
      return {Kind::Refuse, 403, "The token is not this server's.", {}};
    }
    // Only a path of this server: "//host" would leave it.
    const bool own = target.path.starts_with('/') && !target.path.starts_with("//");
    std::string location(own ? target.path : std::string_view("/"));
    const std::string rest = query_without(target.query, "token");
    if (!rest.empty()) {
      location += '?';
      location += rest;
    }
    location += "#token=";
    location += token_;
    // A 303 is followed with a GET, so a remount POST carrying its token in the query is
    // redirected, not carried out.
    return {Kind::Redirect, 303, {}, location};
  }
  if (target.path.starts_with("/api/") && !authorized(request.authorization)) {
    return {Kind::Refuse, 403, "Open the address xra serve printed, with its token.", {}};
  }
  return {};
}

} // namespace xra
