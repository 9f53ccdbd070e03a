/*
 * Carries the serve command from its options to a running server. run_serve opens the content,
 * binds the port, makes the guard and prints the address, in that order, because the address needs
 * both the port in use and the guard's token. If asked, it also writes a SignInFile and hands it
 * to the browser. From then on each request goes through route, which lets the guard decide before
 * answer_request sees it.
 */
#include "serve/command.hpp"
#include "base/file_io.hpp"
#include "serve/api/answers.hpp"
#include "serve/api/live_stack.hpp"
#include "serve/api/routes.hpp"
#include "serve/transport/guard.hpp"
#include "serve/transport/http.hpp"

#include "quellmark_dat/io_error.hpp"
#include "tool_common/run.hpp"
#include "tool_common/write_all.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace xra {

using quellmark_content::Error;

namespace {

constexpr std::string_view kLoopback = "127.0.0.1";

// A refused or redirected request ends here and never reaches the mount. The redirect is a 303,
// which a browser follows with a GET.
HttpAnswer route(const RequestGuard& guard, LiveStack& live, const GuardRequest& request) {
  const GuardDecision decision = guard.check(request);
  switch (decision.kind) {
  case GuardDecision::Kind::Refuse:
    return {decision.status, "text/plain; charset=utf-8", decision.reason + "\n", {}, {}};
  case GuardDecision::Kind::Redirect:
    return {
        303, "text/plain; charset=utf-8", "Signed in.\n", {{"Location", decision.location}}, {}};
  case GuardDecision::Kind::Pass:
    break;
  }
  return answer_request(live, request);
}

// Whether every address `bind` names is this machine's loopback.
bool is_loopback(const std::string& bind) {
  in_addr v4{};
  if (::inet_pton(AF_INET, bind.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, bind.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

// A page, readable by its owner only, that sends the browser on to the
// address: the token stays out of the argument list other users can read.
class SignInFile {
public:
  static std::expected<SignInFile, std::string> write(const std::string& url) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string dir =
        (runtime && *runtime ? std::string(runtime) : std::string("/tmp")) + "/xra-serve-XXXXXX";
    // mkdtemp replaces the XXXXXX inside dir itself, so dir holds the real name afterwards. The
    // folder is created for its owner only.
    if (::mkdtemp(dir.data()) == nullptr) {
      return std::unexpected(fmt::format("cannot make a folder for the sign-in page: {}",
                                         quellmark_dat::IoError::from_errno(errno).reason()));
    }
    // Made as soon as the folder exists, so that each failure below removes it again through the
    // destructor.
    SignInFile file(dir);
    // O_EXCL and O_NOFOLLOW make the open fail if something already has this name, a link
    // included.
    const int fd =
        ::open(file.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      return std::unexpected(fmt::format("cannot write the sign-in page: {}",
                                         quellmark_dat::IoError::from_errno(errno).reason()));
    }
    const std::string page = fmt::format(
        "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" "
        "content=\"no-referrer\">\n<meta http-equiv=\"refresh\" content=\"0;url={0}\">\n"
        "<title>xra serve</title>\n<a href=\"{0}\">Open xra serve</a>\n",
        url);
    const bool written = tool_common::write_all(fd, page) == 0;
    // Closed even after a failed write, so the descriptor does not leak. The result counts too,
    // since close can report a write error that came late.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
      return std::unexpected(std::string("cannot write the sign-in page"));
    }
    return file;
  }
  SignInFile(SignInFile&& other) noexcept
      : dir_(std::move(other.dir_)), path_(std::move(other.path_)) {
    // An empty dir_ marks an object that owns nothing. A moved string is not sure to be empty, and
    // without this the source's destructor could delete the page just handed on.
    other.dir_.clear();
  }
  SignInFile(const SignInFile&) = delete;
  SignInFile& operator=(const SignInFile&) = delete;
  SignInFile& operator=(SignInFile&&) = delete;
  ~SignInFile() {
    // The page goes before its folder, because rmdir removes only an empty one.
    if (dir_.empty()) return;
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

private:
  // path_ is built from the member, as the parameter has been moved from by then. This needs dir_
  // declared before path_.
  explicit SignInFile(std::string dir) : dir_(std::move(dir)), path_(dir_ + "/open.html") {}
  std::string dir_;
  std::string path_;
};

// Hands the page to the desktop's browser; its output stays off ours.
void open_in_browser(const std::string& page) {
  ::signal(SIGCHLD, SIG_IGN); // reaped by the kernel
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char program[] = "xdg-open";
  std::string argument = page;
  char* argv[] = {program, argument.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself and does not report through errno. A failure only
  // prints a hint, and serving goes on.
  const int failed = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    tool_common::write_stderr(
        fmt::format("xra serve: cannot run xdg-open: {}; open the address yourself\n",
                    quellmark_dat::IoError::from_errno(failed).reason()));
  }
}

} // namespace

Result run_serve(const ServeOptions& options) {
  if (options.max_pattern_cost) set_served_pattern_cost(*options.max_pattern_cost);
  auto content = LiveStack::open(options.path, options.other);
  if (!content) return std::unexpected(std::move(content.error()));

  auto server = HttpServer::listen(options.bind, options.port, HttpLimits{});
  if (!server) return std::unexpected(Error(server.error()));
  // Asked of the server and not taken from the options, since binding to port 0 lets the system
  // choose one.
  const std::uint16_t port = (*server)->port();

  // Another bound address is also a name the page may be reached by.
  std::optional<std::string> extra_host;
  std::string url_host(kLoopback);
  const bool any = options.bind == "0.0.0.0" || options.bind == "::";
  if (options.bind != kLoopback) {
    if (!is_loopback(options.bind)) {
      tool_common::write_stderr(fmt::format(
          "xra serve: warning: listening on {}, not only on this machine's loopback address; "
          "anyone who can reach it and has the token can read the content\n",
          options.bind));
    }
    if (!any) {
      // An IPv6 address needs brackets in a URL to keep its colons apart from the port: ::1
      // becomes [::1].
      extra_host =
          options.bind.find(':') != std::string::npos ? "[" + options.bind + "]" : options.bind;
      url_host = *extra_host;
    }
  }
  const RequestGuard guard(random_token(), port, extra_host, any);
  const std::string url = fmt::format("http://{}:{}/?token={}", url_host, port, guard.token());

  Output out(STDOUT_FILENO, false);
  out.write(url + "\n");
  // If the address cannot be printed the command ends here, because the token in it is new for
  // each run and nobody could sign in.
  if (auto written = finish(out); !written) return written;
  // Declared out here so that the page outlives the browser's start, which is not waited for. It
  // is removed when run_serve returns.
  std::optional<SignInFile> sign_in;
  if (options.open) {
    auto file = SignInFile::write(url);
    if (file) {
      sign_in.emplace(std::move(*file));
      open_in_browser(sign_in->path());
    } else {
      tool_common::write_stderr(
          fmt::format("xra serve: {}; open the address yourself\n", file.error()));
    }
  }

  // The handler captures this and the guard by reference; both live in this function and so
  // outlast run().
  LiveStack& served = **content;
  (*server)->run([&](const GuardRequest& request) { return route(guard, served, request); });
  return {};
}

} // namespace xra
