#include "tool_common/run.hpp"

#include <gtest/gtest.h>

namespace {

using quellmark_content::Error;

// A label and a file name as they reach a report: an OSC title, a CSI
// sequence, a line feed that would start a forged line, a right-to-left
// override and a NUL.
TEST(Report, EscapesArchiveTextOnATerminalAndKeepsBytesElsewhere) {
  const std::string name = std::string("evil\x1B]2;PWNED\x07\x1B[2J\xE2\x80\xAE.xra");
  const Error error(std::string("cannot extract ") + name,
                    {"namespace label \"ns\x1B[31m\"\nError: forged", std::string("n\0ul", 4)});

  EXPECT_EQ(tool_common::report_text(error, true),
            "Error: cannot extract evil\\x1B]2;PWNED\\x07\\x1B[2J\\u202E.xra\n"
            "\nCaused by:\n"
            "    0: namespace label \"ns\\x1B[31m\"\\x0AError: forged\n"
            "    1: n\\x00ul\n");
  EXPECT_EQ(tool_common::report_text(error, false), "Error: cannot extract " + name +
                                                        "\n\nCaused by:\n"
                                                        "    0: namespace label \"ns\x1B[31m\"\n"
                                                        "       Error: forged\n"
                                                        "    1: n\\x00ul\n");
}

TEST(Report, PlainTextIsTheSameEitherWay) {
  const Error error("failed to open XRA path /tmp/x", {"No such file or directory (os error 2)"});
  EXPECT_EQ(tool_common::report_text(error, true), tool_common::report_text(error, false));
}

} // namespace
