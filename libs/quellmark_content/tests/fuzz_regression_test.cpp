// Replays the saved whole-mount fuzz inputs through the fuzz target body:
// each is mounted by path and by directory and its catalog read.
#include "../../../fuzz/content_target.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(FuzzRegression, Content) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(POSECAT_FUZZ_REGRESSIONS) / "content")) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  ASSERT_FALSE(files.empty()) << "no saved inputs for content";
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    posecat_fuzz::fuzz_content(bytes);
  }
}

} // namespace
