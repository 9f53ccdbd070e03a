// Replays the saved inputs of the fuzz targets over xra's text formats
// (findings and inputs that reach their corners) through the target
// bodies, so every test run checks them, under the sanitizers too.
#include "../../../fuzz/grep_target.hpp"
#include "../../../fuzz/json_target.hpp"
#include "../../../fuzz/xra_targets.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void replay(const std::string& target,
            const std::function<void(std::span<const std::uint8_t>)>& body) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(POSECAT_FUZZ_REGRESSIONS) / target)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    body(bytes);
    ++count;
  }
  EXPECT_NE(count, 0u) << "no saved inputs for " << target;
}

TEST(XraFuzzRegression, Manifest) {
  replay("manifest", posecat_fuzz::fuzz_manifest);
}

TEST(XraFuzzRegression, PoseText) {
  replay("pose_text", posecat_fuzz::fuzz_pose_text);
}

TEST(XraFuzzRegression, ExtractNames) {
  replay("extract_names", posecat_fuzz::fuzz_extract_names);
}

TEST(XraFuzzRegression, GrepScan) {
  replay("grep_scan", posecat_fuzz::fuzz_grep_scan);
}

TEST(XraFuzzRegression, JsonWriter) {
  replay("json_writer", posecat_fuzz::fuzz_json_writer);
}

} // namespace
