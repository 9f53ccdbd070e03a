// Every xra command finds an archive the same way: the path as given when
// it names anything, else the path with the extension "xra". posecat keeps
// its own rule, which tries the "xra" path first.

#include "content_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace xra_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct Archives {
  posecat_test::TempDir dir;
  fs::path bin; // arch.bin, beside arch.xra
  fs::path xra; // arch.xra
  Archives() {
    bin = write_archive(dir, "arch.bin", {entry("zuz/a", 1, "from bin")});
    xra = write_archive(dir, "arch.xra", {entry("zuz/a", 1, "from xra")});
  }
};

struct Case {
  std::vector<std::string> args; // the path goes last or where "PATH" stands
  std::string out;               // a part of standard output naming the archive used
};

std::vector<std::string> with_path(std::vector<std::string> args, const std::string& path) {
  for (auto& arg : args)
    if (arg == "PATH") arg = path;
  return args;
}

// Each command given `given` reads `used`.
void expect_every_command_reads(const fs::path& given, const fs::path& used,
                                const std::string& contents) {
  const std::string u = used.string();
  const Case cases[] = {
      {{"ls", "PATH"}, "archive: " + u + "\n"},
      {{"cat", "PATH", "zuz/a", "1"}, contents},
      {{"verify", "PATH"}, u + ": ok, 1 entry in 1 namespace\n"},
      {{"which", "PATH", "zuz/a", "1"}, "served by " + u},
      {{"conflicts", "PATH"}, ""},
      {{"which", "--json", "PATH", "zuz/a", "1"}, "\"" + u + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto run = xra(with_path(c.args, given.string()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.out));
  }
}

TEST(PathRuleTest, AGivenFileIsTakenAsItIs) {
  Archives archives;
  expect_every_command_reads(archives.bin, archives.bin, "from bin");

  // Two different archives, whatever lies beside them.
  const auto diff = xra({"diff", archives.bin.string(), archives.xra.string()});
  EXPECT_EQ(diff.status, 1) << diff.err;
  EXPECT_EQ(diff.out, "changed zuz/a:0x00000001: contents\n");

  const fs::path out = archives.dir / "ex";
  const auto extracted = xra({"extract", archives.bin.string(), out.string()});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(read_text(out / "zuz" / "a" / "0x00000001"), "from bin");
}

TEST(PathRuleTest, ALinkIsTakenAsTheFileItNames) {
  Archives archives;
  const fs::path link = archives.dir / "c";
  fs::create_symlink(archives.xra, link);
  expect_every_command_reads(link, link, "from xra");
  const auto diff = xra({"diff", link.string(), archives.xra.string()});
  EXPECT_EQ(diff.status, 0) << diff.err;
  EXPECT_EQ(diff.out, "");
}

TEST(PathRuleTest, AMissingPathFallsBackToTheXraExtension) {
  Archives archives;
  expect_every_command_reads(archives.dir / "arch", archives.xra, "from xra");
  expect_every_command_reads(archives.dir / "arch.dat", archives.xra, "from xra");

  const auto missing = xra({"ls", (archives.dir / "none.bin").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("No such file or directory"));
}

TEST(PathRuleTest, PosecatTriesTheXraPathFirst) {
  Archives archives;
  const auto run = posecat_test::run_process(POSECAT_EXE, {archives.bin.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("while reading client data from " + archives.xra.string()));
}

} // namespace
} // namespace xra_test
