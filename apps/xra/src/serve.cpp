/*
 * Serves the web view of a content stack for one run of the command. The content is opened first,
 * then the listening socket, then the guard, which needs the socket's real port; the address with
 * its token goes to standard output before the loop starts. Each request passes the guard and is
 * then answered by the content, for paths under /api/, or by a built-in web asset. The request
 * callback holds the guard and the content by reference, so both have to outlive the loop.
 */
#include "commands.hpp"
#include "file_io.hpp"
#include "serve_content.hpp"
#include "serve_guard.hpp"
#include "serve_http.hpp"
#include "serve_url.hpp"
#include "web_assets.hpp"

#include "tool_common/run.hpp"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace xra {

using quellmark_content::Error;

namespace {

constexpr std::string_view kLoopback = "127.0.0.1";

// The match is exact, with "/" standing for the index page; null makes route answer 404.
const WebAsset* find_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const WebAsset& asset : web_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

HttpAnswer route(const RequestGuard& guard, const ServeContent& content,
                 const GuardRequest& request) {
  // The guard decides before the target is even split, so a refused request reaches neither the
  // content nor the assets.
  const GuardDecision decision = guard.check(request);
  switch (decision.kind) {
  case GuardDecision::Kind::Refuse:
    return {decision.status, "text/plain; charset=utf-8", decision.reason + "\n", {}};
  case GuardDecision::Kind::Redirect:
    // A 303 makes the browser fetch Location with GET, and the cookie comes in the same answer, so
    // it is stored before that request.
    return {303,
            "text/plain; charset=utf-8",
            "Signed in.\n",
            {{"Location", decision.location}, {"Set-Cookie", guard.set_cookie()}}};
  case GuardDecision::Kind::Pass:
    break;
  }
  const Target target = split_target(request.target);
  if (target.path.starts_with("/api/")) {
    ApiResponse api = content.handle(target.path, target.query);
    HttpAnswer answer{api.status, std::move(api.content_type), std::move(api.body), {}};
    if (!api.disposition.empty()) answer.headers.emplace_back("Content-Disposition", api.disposition);
    return answer;
  }
  if (const WebAsset* asset = find_asset(target.path)) {
    return {200, std::string(asset->content_type), std::string(asset->body), {}};
  }
  return {404, "text/plain; charset=utf-8", "No such page.\n", {}};
}

// Hands the address to the desktop's browser; its output stays off ours.
void open_in_browser(const std::string& url) {
  ::signal(SIGCHLD, SIG_IGN); // reaped by the kernel
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // posix_spawnp takes pointers to writable characters, hence the array and the copied string.
  char program[] = "xdg-open";
  std::string argument = url;
  char* argv[] = {program, argument.data(), nullptr};
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number instead of setting errno. A failure here only warns,
  // since the server can still be reached by hand.
  if (failed != 0) {
    tool_common::write_stderr(fmt::format("xra serve: cannot run xdg-open: {}; open the address yourself\n",
                             std::strerror(failed)));
  }
}

} // namespace

Result run_serve(const ServeOptions& options) {
  auto content = ServeContent::open(options.path, options.other);
  if (!content) return std::unexpected(std::move(content.error()));

  auto server = HttpServer::listen(options.bind, options.port, HttpLimits{});
  if (!server) return std::unexpected(Error(server.error()));
  // Asked of the server, so a port picked by the system ends up in both the guard and the address.
  const std::uint16_t port = (*server)->port();

  // Another bound address is also a name the page may be reached by.
  std::optional<std::string> extra_host;
  std::string url_host(kLoopback);
  if (options.bind != kLoopback) {
    tool_common::write_stderr(fmt::format("xra serve: warning: listening on {}, not only on this machine's "
                             "loopback address; anyone who can reach it and has the token can "
                             "read the content\n",
                             options.bind));
    const bool any = options.bind == "0.0.0.0" || options.bind == "::";
    if (!any) {
      extra_host = options.bind.find(':') != std::string::npos ? "[" + options.bind + "]"
                                                              : options.bind;
      url_host = *extra_host;
    }
  }
  const RequestGuard guard(random_token(), port, extra_host);
  const std::string url = fmt::format("http://{}:{}/?token={}", url_host, port, guard.token());

  Output out(STDOUT_FILENO, false);
  out.write(url + "\n");
  // The run below blocks, so the address must be out first; if it cannot be written, nothing is
  // served.
  if (auto written = finish(out); !written) return written;
  if (options.open) open_in_browser(url);

  const ServeContent& served = **content;
  (*server)->run([&](const GuardRequest& request) { return route(guard, served, request); });
  return {};
}

} // namespace xra
