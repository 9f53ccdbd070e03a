/*
 * Runs a child process to its end or to a deadline and collects its output, exit state and peak
 * memory. run_process() prepares arguments, environment and descriptors, forks, then polls both
 * output streams until they close, and last reaps the child. Descriptors are opened close-on-exec,
 * so the child keeps only the three that dup2 puts in place. Errors in the parent's system calls
 * are thrown, while a failing child is reported in the result.
 */
#include "support/run_process.hpp"

#include "support/pty.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace posecat_test {

namespace {

class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // The source is left at -1, so only one object closes the descriptor.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void assign(int fd) noexcept {
    reset();
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

struct Pipe {
  Fd read;
  Fd write;
};

// A pseudo-terminal in place of a pipe: the child writes to the slave,
// we read from the master.
Pipe make_terminal() {
  const PtyPair pty = open_raw_pty();
  Pipe pipe;
  pipe.read.assign(pty.master);
  pipe.write.assign(pty.slave);
  return pipe;
}

Pipe make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) fail("pipe2");
  Pipe pipe;
  pipe.read.assign(fds[0]);
  pipe.write.assign(fds[1]);
  return pipe;
}

// Inherited variables named in options.env are dropped first, then those with a value are added.
// An entry without a value thus removes the variable from the child.
std::vector<std::string> child_environment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    bool overridden = false;
    for (const auto& change : options.env)
      overridden = overridden || change.first == name;
    if (!overridden) env.emplace_back(text);
  }
  for (const auto& [name, value] : options.env) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// The pointers lead into `strings`, which must stay alive and unchanged until execve. The closing
// null is the end mark execve needs.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& text : strings)
    result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Reads what is available; false at end of file.
bool drain(int fd, std::string& into) {
  std::array<char, 65536> chunk{};
  while (true) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got > 0) {
      into.append(chunk.data(), static_cast<std::size_t>(got));
      // One chunk per call is enough: poll reports the descriptor again while data remains, and
      // the deadline is checked in between.
      return true;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    // A terminal's master reads EIO once no process holds the slave.
    if (errno == EIO) return false;
    if (errno == EAGAIN) return true;
    fail("read");
  }
}

} // namespace

RunResult run_process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                      const RunOptions& options) {
  // Everything the child needs is prepared before fork.
  std::string exe_path = exe.string();
  std::vector<std::string> argv_strings;
  argv_strings.push_back(options.argv0.value_or(exe_path));
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  auto argv = pointers(argv_strings);
  auto env_strings = child_environment(options);
  auto envp = pointers(env_strings);

  Fd stdin_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (stdin_fd.get() < 0) fail("open /dev/null");
  Fd stdout_file;
  if (options.stdout_path) {
    // There is no O_CREAT, so the path must already exist.
    stdout_file.assign(::open(options.stdout_path->c_str(), O_WRONLY | O_CLOEXEC));
    if (stdout_file.get() < 0) fail("open " + options.stdout_path->string());
  }
  // Made even when stdout goes to a path; no one writes to it then, and it simply reads as ended.
  Pipe out = options.stdout_terminal ? make_terminal() : make_pipe();
  Pipe err = options.stderr_terminal ? make_terminal() : make_pipe();

  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    const int stdout_target = options.stdout_path ? stdout_file.get() : out.write.get();
    if (::dup2(stdin_fd.get(), STDIN_FILENO) < 0 || ::dup2(stdout_target, STDOUT_FILENO) < 0 ||
        ::dup2(err.write.get(), STDERR_FILENO) < 0) {
      ::_exit(126);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(exe_path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }

  // While the parent held these write ends open, the reads would never see end of file.
  out.write.reset();
  err.write.reset();
  stdin_fd.reset();
  stdout_file.reset();

  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Output read so far stays in the result.
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    std::array<pollfd, 2> fds{};
    // poll skips a negative descriptor and leaves its revents at 0, so a closed stream is not
    // drained again.
    fds[0] = {out_open ? out.read.get() : -1, POLLIN, 0};
    fds[1] = {err_open ? err.read.get() : -1, POLLIN, 0};
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Killing and reaping the child may change errno, which fail() reads.
      const int saved = errno;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      errno = saved;
      fail("poll");
    }
    // Any event counts, not just POLLIN: a hang-up without data must be read to find the end of
    // file.
    if (out_open && fds[0].revents != 0) out_open = drain(out.read.get(), result.out);
    if (err_open && fds[1].revents != 0) err_open = drain(err.read.get(), result.err);
  }

  // The pipes may close before the child ends; the deadline still holds.
  int wait_status = 0;
  rusage usage{};
  while (true) {
    // Before the deadline this returns 0 at once while the child runs, and the loop sleeps a
    // millisecond. After a kill it blocks, since the child is sure to end.
    const pid_t done = ::wait4(pid, &wait_status, result.timed_out ? 0 : WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0) {
      if (errno == EINTR) continue;
      fail("waitpid");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      continue;
    }
    ::usleep(1000);
  }
  // 126 can mean that dup2 failed in the child and 127 that execve did, though the program may
  // return these itself.
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  // Linux gives ru_maxrss in KiB.
  result.peak_rss_kib = usage.ru_maxrss;
  return result;
}

} // namespace posecat_test
