// Times commands run in turn, for the whole-process benchmarks
// (scripts/bench-lib): run k of every command follows run k of the one
// before it, so a change of load hits all of them alike and the ratio of
// two commands' k-th runs is a fair sample.
//
//   bench_interleave RUNS WARMUP OUT.tsv COMMAND...
//
// Each COMMAND is one argument, split at spaces; single quotes group. It
// runs without a shell, standard input from /dev/null and standard output
// to /dev/null. OUT.tsv gets one line per run: the wall times of the
// commands in seconds, tab-separated. Exit statuses are not judged; a
// command killed by a signal stops the run.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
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

// Wall time of one run, or a negative number when it failed.
double run(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const auto& w : words)
    argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const double start = now();
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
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
  std::vector<std::vector<std::string>> commands;
  for (int i = 4; i < argc; ++i)
    commands.push_back(split(argv[i]));
  std::FILE* out = std::fopen(argv[3], "w");
  if (out == nullptr) {
    std::fprintf(stderr, "bench_interleave: cannot write %s\n", argv[3]);
    return 1;
  }
  for (int k = -warmup; k < runs; ++k) {
    std::string line;
    for (const auto& command : commands) {
      const double t = run(command);
      if (t < 0) return 1;
      if (!line.empty()) line += '\t';
      line += std::to_string(t);
    }
    if (k >= 0) std::fprintf(out, "%s\n", line.c_str());
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
