#include "path_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace quellmark_content::repository {
namespace {

struct PathCase {
  std::string path;
  std::optional<std::string> extension;
  std::string candidate;
};

// Keeps test listings readable: the path instead of a byte dump.
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << '"' << c.path << '"';
}

class PathRulesTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathRulesTest, ExtensionAndCandidate) {
  const PathCase& c = GetParam();
  EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
  EXPECT_EQ(xra_candidate_path(c.path).native(), c.candidate) << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathRulesTest,
    ::testing::Values(PathCase{"data/client", std::nullopt, "data/client.xra"},
                      PathCase{"data/client.xra", "xra", "data/client.xra"},
                      PathCase{"data/client.dat", "dat", "data/client.xra"},
                      PathCase{"data/client.tar.dat", "dat", "data/client.tar.xra"},
                      // An empty extension is still an extension, and it is replaced.
                      PathCase{"data/client.", "", "data/client.xra"},
                      // Case matters: "XRA" is some other extension.
                      PathCase{"data/client.XRA", "XRA", "data/client.xra"},
                      // A name whose only dot leads has no extension.
                      PathCase{".xra", std::nullopt, ".xra.xra"},
                      PathCase{"data/.hidden", std::nullopt, "data/.hidden.xra"},
                      PathCase{"..xra", "xra", "..xra"}, PathCase{"...", "", "...xra"},
                      // No last component: nothing to extend.
                      PathCase{"..", std::nullopt, ".."},
                      PathCase{"data/..", std::nullopt, "data/.."}, PathCase{"", std::nullopt, ""},
                      PathCase{"/", std::nullopt, "/"}, PathCase{".", std::nullopt, "."},
                      // Trailing separators and "." do not form a component of their own.
                      PathCase{"data/client.dat/", "dat", "data/client.xra"},
                      PathCase{"data/client/.", std::nullopt, "data/client.xra"},
                      // Dots in directory names are not extensions; the caller's spelling stays.
                      PathCase{"./v1.2//client", std::nullopt, "./v1.2//client.xra"},
                      PathCase{"caf\xC3\xA9.d\xFF", "d\xFF", "caf\xC3\xA9.xra"}));

} // namespace
} // namespace quellmark_content::repository
