/*
 * Runs a program under strace so that chosen system calls on one file fail, with
 * run_with_failing_reads() as the shorthand for lasting pread64 errors.
 */
#include "support/failing_reads.hpp"

#include <unistd.h>

namespace posecat_test {

namespace {
constexpr const char* kStrace = "/usr/bin/strace";
} // namespace

bool can_inject_read_errors() {
  // An executable strace is not enough, since ptrace may be forbidden; tracing /bin/true shows
  // whether it works.
  if (::access(kStrace, X_OK) != 0) return false;
  return run_process(kStrace, {"-qq", "-o", "/dev/null", "/bin/true"}).status == 0;
}

RunResult run_with_failing_reads(const std::filesystem::path& archive, int good,
                                 const std::filesystem::path& exe,
                                 const std::vector<std::string>& args) {
  return run_with_failing_call(archive, Injection{.good = good}, exe, args);
}

RunResult run_with_failing_call(const std::filesystem::path& file, const Injection& injection,
                                const std::filesystem::path& exe,
                                const std::vector<std::string>& args) {
  // strace counts calls from 1: with good = 2 the text is "3+", the third call and all later ones,
  // or "3" when only one is to fail.
  const std::string when = std::to_string(injection.good + 1) + (injection.once ? "" : "+");
  // -P limits tracing to the given file, so calls on other files are neither counted nor failed.
  std::vector<std::string> traced{"-qq",
                                  "-o",
                                  "/dev/null",
                                  "-e",
                                  "trace=" + injection.call,
                                  "-P",
                                  file.string(),
                                  "-e",
                                  "inject=" + injection.call + ":error=" + injection.error +
                                      ":when=" + when,
                                  exe.string()};
  traced.insert(traced.end(), args.begin(), args.end());
  // LeakSanitizer cannot run under ptrace; the other sanitizers can.
  RunOptions options;
  // Replaces any ASAN_OPTIONS the child would inherit.
  options.env = {{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}};
  return run_process(kStrace, traced, options);
}

} // namespace posecat_test
