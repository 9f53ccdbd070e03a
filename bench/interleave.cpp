// Times commands run in turn, for the whole-process benchmarks
// (scripts/bench-lib): run k of every command follows run k of the one
// before it, so a change of load hits all of them alike and the ratio of
// two commands' k-th runs is a fair sample.
//
//   bench_interleave RUNS WARMUP OUT.tsv COMMAND...
//
// Each COMMAND is one argument, split at spaces; single quotes group. It
// runs without a shell, standard input from /dev/null and standard output
// to /dev/null; a COMMAND that starts with "pipe:" writes into a pipe that
// this program reads to the end and drops, as a consumer as quick as can
// be (no shell and no second program are timed with it). OUT.tsv gets one
// line per run: the wall times of the commands in seconds, tab-separated,
// until the command has exited and its output is read. Exit statuses are
// not judged; a command killed by a signal stops the run.
//
// The runs are shared out among the CPUs this program may use: each CPU
// in turn gets its WARMUP rounds and then its share of the RUNS, with every
// command bound to it (this program only while it starts one). The CPUs of
// a virtual machine can differ in speed by a third, and a command that
// always landed on the slow one would be judged against a yardstick that
// always landed on the fast one. A whole block per CPU, rather than a new
// CPU each round, keeps the cost of moving to a CPU out of the first
// command's times. A COMMAND that starts with "all-cpus:" (before any
// "pipe:") runs unbound, for tools that run threads in parallel.

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::vector<std::string> split(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, quoted = false;
  for (char c : command) {
    if (quoted) {
      if (c == '\'') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '\'') {
      quoted = true;
      in_word = true;
    } else if (c == ' ') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Command {
  std::vector<std::string> words;
  bool into_pipe = false;
  bool all_cpus = false;
};

Command parse(std::string text) {
  Command command;
  constexpr std::string_view kAllCpus = "all-cpus:";
  if (text.starts_with(kAllCpus)) {
    command.all_cpus = true;
    text.erase(0, kAllCpus.size());
  }
  constexpr std::string_view kPipe = "pipe:";
  if (text.starts_with(kPipe)) {
    command.into_pipe = true;
    text.erase(0, kPipe.size());
  }
  command.words = split(text);
  return command;
}

// Reads `fd` to its end.
void drain(int fd) {
  static char buffer[1 << 18];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

// The CPUs this program may use, and binding to one of them or to all.
class Cpus {
public:
  Cpus() {
    CPU_ZERO(&all_);
    if (sched_getaffinity(0, sizeof all_, &all_) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &all_)) list_.push_back(cpu);
  }
  std::size_t count() const { return list_.empty() ? 1 : list_.size(); }
  // Binds this program to the `index`-th CPU: a child spawned now inherits
  // the binding.
  void bind(std::size_t index) const {
    if (list_.empty()) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(list_[index], &set);
    (void)sched_setaffinity(0, sizeof set, &set);
  }
  // Unbinds this program again (its child stays bound), so that waiting for
  // the child and reading its pipe do not share the child's CPU.
  void release() const {
    if (!list_.empty()) (void)sched_setaffinity(0, sizeof all_, &all_);
  }

private:
  cpu_set_t all_;
  std::vector<int> list_;
};

// Wall time of one run on the `cpu`-th CPU, or a negative number when it
// failed.
double run(const Command& command, const Cpus& cpus, std::size_t cpu) {
  std::vector<char*> argv;
  for (const auto& w : command.words)
    argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (command.into_pipe && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    std::perror("bench_interleave: pipe");
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (command.into_pipe) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (!command.all_cpus) cpus.bind(cpu);
  const double start = now();
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  cpus.release();
  posix_spawn_file_actions_destroy(&actions);
  if (command.into_pipe) {
    ::close(pipe_fds[1]);
    if (error == 0) drain(pipe_fds[0]);
    ::close(pipe_fds[0]);
  }
  if (error != 0) {
    std::fprintf(stderr, "bench_interleave: cannot run %s: %s\n", argv[0], std::strerror(error));
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const double elapsed = now() - start;
  // A status is data (xra diff exits 1 on changes); a signal is a failure.
  if (!WIFEXITED(status)) {
    std::fprintf(stderr, "bench_interleave: %s was killed (status 0x%x)\n", argv[0],
                 static_cast<unsigned>(status));
    return -1;
  }
  return elapsed;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: bench_interleave RUNS WARMUP OUT.tsv COMMAND...\n", stderr);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const int warmup = std::atoi(argv[2]);
  std::vector<Command> commands;
  for (int i = 4; i < argc; ++i)
    commands.push_back(parse(argv[i]));
  std::FILE* out = std::fopen(argv[3], "w");
  if (out == nullptr) {
    std::fprintf(stderr, "bench_interleave: cannot write %s\n", argv[3]);
    return 1;
  }
  const Cpus cpus;
  const std::size_t n = cpus.count();
  for (std::size_t c = 0; c < n; ++c) {
    // Runs left over go to the first CPUs, one each.
    const int share = runs / static_cast<int>(n) + (c < static_cast<std::size_t>(runs) % n ? 1 : 0);
    for (int k = -warmup; k < share; ++k) {
      std::string line;
      for (const auto& command : commands) {
        const double t = run(command, cpus, c);
        if (t < 0) return 1;
        if (!line.empty()) line += '\t';
        line += std::to_string(t);
      }
      if (k >= 0) std::fprintf(out, "%s\n", line.c_str());
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
