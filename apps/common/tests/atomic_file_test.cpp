/*
 * Tests AtomicFile on a real directory: contents stay out of sight until commit, and the temporary
 * file is gone after a commit, a refusal or a drop. Each test gets its own fresh directory, so
 * listing it shows exactly which files were left behind.
 */
#include "tool_common/atomic_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using tool_common::AtomicFile;

class AtomicFileTest : public ::testing::Test {
protected:
  AtomicFileTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "atomic-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable string.
    dir_ = ::mkdtemp(pattern.data());
  }
  ~AtomicFileTest() override { std::filesystem::remove_all(dir_); }

  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      all.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order; sorting makes the lists comparable.
    std::sort(all.begin(), all.end());
    return all;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  std::filesystem::path dir_;
};

TEST_F(AtomicFileTest, CommitReplacesWithTheModeGiven) {
  write("out", "old");
  auto file = AtomicFile::create(AT_FDCWD, dir_ / "out", 0640);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("new "));
  ASSERT_TRUE(file->write("contents"));
  EXPECT_EQ(read("out"), "old") << "nothing shows before the commit";
  ASSERT_TRUE(file->commit(AtomicFile::Replace::Any));
  EXPECT_EQ(read("out"), "new contents");
  struct stat st{};
  ASSERT_EQ(::stat((dir_ / "out").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names(), std::vector<std::string>{"out"});
}

TEST_F(AtomicFileTest, DroppedOrRefusedLeavesNoTemporaryFile) {
  {
    auto file = AtomicFile::create(AT_FDCWD, dir_ / "out", 0644);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("partial"));
    // The one name is the temporary file, as nothing has been committed. Leaving the scope
    // destroys the AtomicFile, which must remove it.
    EXPECT_EQ(names().size(), 1u);
  }
  EXPECT_TRUE(names().empty());

  // Relative to a directory descriptor, refusing to replace what appeared.
  const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  auto file = AtomicFile::create(dir, "manifest", 0644);
  ASSERT_TRUE(file);
  // Created after the AtomicFile, so it is commit that has to notice the name is taken.
  write("manifest", "theirs");
  auto done = file->commit(AtomicFile::Replace::Absent, false);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().error, EEXIST);
  EXPECT_EQ(read("manifest"), "theirs");
  // The refused AtomicFile is still alive here, so commit itself must have removed the temporary
  // file.
  EXPECT_EQ(names(), std::vector<std::string>{"manifest"});
  ::close(dir);
}

TEST_F(AtomicFileTest, LongNamesKeepTheTemporaryNameWithinLimits) {
  // 254 bytes, ending in a two-byte character cut by any shortening.
  const std::string name = std::string(252, 'a') + "\xC3\xA9";
  auto file = AtomicFile::create(AT_FDCWD, dir_ / name, 0644);
  ASSERT_TRUE(file) << file.error().step;
  // File names on Linux are limited to 255 bytes, and the target already takes 252 + 2 = 254. A
  // temporary name that adds more than one byte has to shorten it.
  EXPECT_LE(std::filesystem::path(file->temporary_name()).filename().native().size(), 255u);
  ASSERT_TRUE(file->commit(AtomicFile::Replace::Any));
  // Only the temporary name may be shortened; the committed file carries the full one.
  EXPECT_EQ(names(), std::vector<std::string>{name});
}

} // namespace
