#pragma once

#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace xra_test {

using posecat_test::RunResult;

inline RunResult xra(const std::vector<std::string>& args) {
  return posecat_test::run_process(XRA_EXE, args);
}

// Runs `exe` with standard output and standard error on a terminal (a
// pseudo-terminal) or into pipes.
inline RunResult run_with_terminal(const char* exe, const std::vector<std::string>& args,
                                   bool terminal) {
  posecat_test::RunOptions options;
  options.stdout_terminal = terminal;
  options.stderr_terminal = terminal;
  return posecat_test::run_process(exe, args, options);
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  const std::string text = read_text(path);
  return {text.begin(), text.end()};
}

// Names in a directory, for checking that nothing was left behind.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace xra_test
