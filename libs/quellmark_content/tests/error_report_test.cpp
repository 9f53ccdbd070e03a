/*
 * Checks the exact text of an error report: the message alone, one unnumbered cause, or a numbered
 * list of causes, with continuation lines indented to match.
 */
#include "quellmark_content/error_report.hpp"

#include <gtest/gtest.h>

namespace quellmark_content {
namespace {

TEST(ErrorReportTest, NoCauses) {
  EXPECT_EQ(format_error_report(Error("unknown soul emote token: Wave")),
            "Error: unknown soul emote token: Wave\n");
}

TEST(ErrorReportTest, OneCauseIndentedByFour) {
  EXPECT_EQ(format_error_report(Error("failed to open XRA path x",
                                      {"Could not resolve an XRA archive from x.\nmore"})),
            "Error: failed to open XRA path x\n\nCaused by:\n    Could not resolve an XRA archive "
            "from x.\n    more\n");
}

// Eleven causes give indexes 0 to 10, so the last has two digits and one space less before it. The
// second line of "b\nc" lines up with the text, not the number.
TEST(ErrorReportTest, SeveralCausesNumberedInWidthFive) {
  std::vector<std::string> causes{"a", "b\nc"};
  for (int i = 2; i < 11; ++i)
    causes.push_back("x");
  const std::string report = format_error_report(Error("top", causes));
  EXPECT_TRUE(
      report.starts_with("Error: top\n\nCaused by:\n    0: a\n    1: b\n       c\n    2: x\n"))
      << report;
  EXPECT_TRUE(report.ends_with("   10: x\n")) << report;
}

} // namespace
} // namespace quellmark_content
