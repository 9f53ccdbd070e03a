#pragma once

#include "support/run_process.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace posecat_test {

// Whether strace can trace a child here (it is installed and ptrace is
// allowed); tests that inject read errors skip otherwise.
bool can_inject_read_errors();

// Runs `exe` with `args` under strace, every pread of `archive` after the
// first `good` ones failing with EIO. Works on static executables too.
RunResult run_with_failing_reads(const std::filesystem::path& archive, int good,
                                 const std::filesystem::path& exe,
                                 const std::vector<std::string>& args);

// A system call of the traced process failing on one file.
struct Injection {
  std::string call = "pread64"; // as strace names it
  std::string error = "EIO";    // errno name
  int good = 0;                 // calls on the file that succeed first
  bool once = false;            // only the next call fails, not every later one
};

// Runs `exe` with `args` under strace, `injection.call` on `file` failing
// as described after the first `injection.good` ones.
RunResult run_with_failing_call(const std::filesystem::path& file, const Injection& injection,
                                const std::filesystem::path& exe,
                                const std::vector<std::string>& args);

// Reads an archive makes while it opens (the header and the namespace
// records); lookups come after them.
inline constexpr int kArchiveOpeningReads = 2;

} // namespace posecat_test
