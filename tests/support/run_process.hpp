#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace posecat_test {

struct RunOptions {
  // argv[0] as the program sees it; the executable path when absent.
  std::optional<std::string> argv0;
  // Variables to set (a value) or remove (no value) in the child's
  // environment, which otherwise is ours.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Send standard output to this file instead of capturing it.
  std::optional<std::filesystem::path> stdout_path;
  // Capture standard output or standard error through a pseudo-terminal
  // instead of a pipe, so the child sees a terminal there.
  bool stdout_terminal = false;
  bool stderr_terminal = false;
  // The child is killed once this has passed, so a hang fails the test.
  std::chrono::milliseconds timeout{30000};
};

struct RunResult {
  std::string out;
  std::string err;
  // Exit status when the child exited, -1 otherwise.
  int status = -1;
  // Signal that ended the child, 0 when it exited.
  int signal = 0;
  bool timed_out = false;
  // Peak resident set of the child in KiB, as wait4 reports it; -1 when not
  // known. The kernel counts the image forked from the calling process
  // before the exec too, so this is an upper bound.
  long peak_rss_kib = -1;
};

// Runs `exe` with `args` (raw bytes, passed unchanged), standard input from
// /dev/null, and collects standard output, standard error and the way the
// child ended. Throws std::runtime_error when the child cannot be started.
RunResult run_process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                      const RunOptions& options = {});

} // namespace posecat_test
