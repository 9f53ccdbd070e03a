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
  std::optional<std::string_view> host;          // the Host header
  std::optional<std::string_view> authorization; // the Authorization header
  // The address the connection reached, as a Host names it ("192.0.2.7",
  // "[::1]"); empty when unknown.
  std::string_view local_address;
};

struct GuardDecision {
  enum class Kind { Pass, Refuse, Redirect } kind = Kind::Pass;
  unsigned status = 200; // Refuse: 403 or 405
  std::string reason;    // Refuse: a short sentence for the body
  std::string location;  // Redirect: the target, the token in its fragment
};

// Admits a request when its Host names this server and its method only
// reads, or it is the POST of a remount. The page's own files need nothing more; the API needs the
// token in `Authorization: Bearer TOKEN`, a header browsers never add by themselves, so no other
// site or local server can be handed it. The printed address carries the token in its query: that
// request is sent to the same target with the token moved into the fragment, where only the page
// reads it.
class RequestGuard {
public:
  // `extra_host` is the bound address when it is a single one; with
  // `any_address` (bound to every address) the address a connection
  // reached is also a host.
  RequestGuard(std::string token, std::uint16_t port, std::optional<std::string> extra_host,
               bool any_address = false);

  GuardDecision check(const GuardRequest& request) const;

  const std::string& token() const { return token_; }

private:
  bool host_allowed(std::string_view host, std::string_view local_address) const;
  bool authorized(std::optional<std::string_view> header) const;

  std::string token_;
  std::string port_suffix_; // ":PORT"
  std::vector<std::string> hosts_;
  bool any_address_ = false;
};

} // namespace xra
