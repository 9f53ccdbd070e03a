// Replays the saved fuzz inputs (crashes found by the fuzzer and a few
// corpus inputs that reach deep paths) through the fuzz target bodies, so
// the sanitizer build checks them on every test run.
#include "../../../fuzz/targets.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> regression_inputs(const std::string& target) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(POSECAT_FUZZ_REGRESSIONS) / target)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void replay(const std::string& target,
            const std::function<void(std::span<const std::uint8_t>)>& body) {
  const auto files = regression_inputs(target);
  ASSERT_FALSE(files.empty()) << "no saved inputs for " << target;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const auto bytes = read_all(file);
    body(bytes);
  }
}

TEST(FuzzRegression, Archive) {
  // Without the fuzzer's malloc limit every declared size is read, so the
  // inputs saved for huge sizes run their whole path.
  replay("archive", [](std::span<const std::uint8_t> bytes) {
    posecat_fuzz::fuzz_archive(bytes, UINT32_MAX);
  });
}

TEST(FuzzRegression, ChatPoseTable) {
  replay("chat_pose_table", posecat_fuzz::fuzz_chat_pose_table);
}

TEST(FuzzRegression, ResourceNamespace) {
  replay("resource_namespace", posecat_fuzz::fuzz_resource_namespace);
}

} // namespace
