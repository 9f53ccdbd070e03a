#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xra {

// A fresh secret of 128 random bits from the kernel, as 32 hex digits.
std::string random_token();

// Equal strings, in time that depends only on the lengths.
bool same_secret(std::string_view a, std::string_view b) noexcept;

// What a request needs before it reaches the page or the API.
struct GuardRequest {
  std::string_view method;
  std::string_view target;
  std::optional<std::string_view> host;   // the Host header
  std::optional<std::string_view> cookie; // the Cookie header
};

struct GuardDecision {
  enum class Kind { Pass, Refuse, Redirect } kind = Kind::Pass;
  unsigned status = 200;  // Refuse: 403 or 405
  std::string reason;     // Refuse: a short sentence for the body
  std::string location;   // Redirect: the target without the token
};

// Admits a request when its Host names this server, its method only
// reads, and it carries the session cookie. A request with the token in its
// query is sent to the same target without it, with the cookie set.
class RequestGuard {
public:
  // `extra_host` is the bound address when it is not loopback.
  RequestGuard(std::string token, std::uint16_t port, std::optional<std::string> extra_host);

  GuardDecision check(const GuardRequest& request) const;

  // The Set-Cookie value that admits later requests.
  std::string set_cookie() const;
  const std::string& token() const { return token_; }

private:
  bool host_allowed(std::string_view host) const;
  bool cookie_valid(std::string_view header) const;

  std::string token_;
  std::string cookie_name_; // per port: cookies ignore ports
  std::vector<std::string> hosts_;
};

} // namespace xra
