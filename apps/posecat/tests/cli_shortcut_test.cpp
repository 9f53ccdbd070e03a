#include "cli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace posecat_test {
namespace {

// parse_cli answers the call of one path alone without the option parser:
// for every single argument, it must answer as the parser does.
TEST(CliShortcut, OneArgumentIsReadAsTheFullParserReadsIt) {
  const std::vector<std::string> arguments = {
      "content",  "content/base.xra", "a b",       "x=y", "+5", "50",
      "\xC3\xBC", "bad\xFF",          "/abs/path", ".",   "--", "-",
      "-x",       "--limit",          "--help",    "-V",  "",
  };
  for (const std::string& argument : arguments) {
    const char* argv[] = {"posecat", argument.c_str(), nullptr};
    const auto quick = posecat::parse_cli(2, argv);
    const auto full = posecat::parse_cli_in_full(2, argv);
    ASSERT_EQ(quick.has_value(), full.has_value()) << argument;
    if (full) {
      EXPECT_EQ(quick->path, full->path) << argument;
      EXPECT_EQ(quick->token, full->token) << argument;
      EXPECT_EQ(quick->limit, full->limit) << argument;
    } else {
      EXPECT_EQ(quick.error().status, full.error().status) << argument;
      EXPECT_EQ(quick.error().out, full.error().out) << argument;
      EXPECT_EQ(quick.error().err, full.error().err) << argument;
    }
  }
}

} // namespace
} // namespace posecat_test
