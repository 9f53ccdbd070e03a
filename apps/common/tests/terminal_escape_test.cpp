/*
 * Pins down how text is escaped for a terminal, first with a table of inputs and their exact
 * output, then with a sweep over byte sequences. The table also ties the quick check to the full
 * escape: an input that the escape changes must be flagged. The sweep has no expected strings and
 * tests properties of the result instead.
 */
#include "tool_common/terminal_escape.hpp"

#include "quellmark_dat/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using tool_common::escape_for_terminal;
using tool_common::needs_terminal_escape;

struct Case {
  std::string_view name;
  // Owns its bytes so that a NUL inside survives: "a\0b"s holds three characters, where a plain
  // literal would end at the first.
  std::string text;
  std::string shown;
};

TEST(TerminalEscape, ShowsEveryControlAsAnEscape) {
  using namespace std::string_literals;
  const Case cases[] = {
      {"plain ascii", "wave", "wave"},
      {"empty", "", ""},
      {"printable non-ascii", "caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
      {"escape sequence", "\x1B[31mred\x1B]0;title\x07", "\\x1B[31mred\\x1B]0;title\\x07"},
      {"newline forging a line", "a.xra\n[INFO] b", "a.xra\\x0A[INFO] b"},
      {"tab and carriage return", "\t\r", "\\x09\\x0D"},
      {"nul byte", "a\0b"s, "a\\x00b"},
      {"del", "\x7F", "\\x7F"},
      {"C1 controls at both ends", "\xC2\x80\xC2\x9B\xC2\x9F", "\\u0080\\u009B\\u009F"},
      {"no-break space is text", "\xC2\xA0", "\xC2\xA0"},
      {"bidi embeddings and overrides", "\xE2\x80\xAA\xE2\x80\xAE", "\\u202A\\u202E"},
      {"bidi isolates", "\xE2\x81\xA6\xE2\x81\xA9", "\\u2066\\u2069"},
      {"neighbours of the invisible ranges are text",
       "\xC2\xAC\xC2\xAE\xE2\x80\x8A\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\x9F\xE2\x81\xB0\xEF\xBB\xBE",
       "\xC2\xAC\xC2\xAE\xE2\x80\x8A\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\x9F\xE2\x81\xB0\xEF\xBB\xBE"},
      {"direction marks", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200E\\u200F\\u061C"},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029"},
      {"soft hyphen, grapheme joiner, byte order mark", "\xC2\xAD\xCD\x8F\xEF\xBB\xBF",
       "\\u00AD\\u034F\\uFEFF"},
      {"zero-width space and invisible operators", "\xE2\x80\x8B\xE2\x81\xA4", "\\u200B\\u2064"},
      {"filler", "\xE3\x85\xA4", "\\u3164"},
      {"an emoji sequence's joiner, variation selector and tags stay",
       "\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x94\xA5\xF3\xA0\x81\xA7",
       "\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x94\xA5\xF3\xA0\x81\xA7"},
      {"beyond the first plane", "\xF0\x9D\x85\xB3\xF3\xA0\x80\x81\xF3\xA0\xBF\xBF",
       "\\U0001D173\\U000E0001\\U000E0FFF"},
      {"emoji stays", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"backslash doubles", "a\\x1B", "a\\\\x1B"},
      {"invalid byte",
       "a\xFF"
       "b",
       "a\\xFFb"},
      {"lone C1 byte is invalid UTF-8",
       "\x9B"
       "31m",
       "\\x9B31m"},
      {"truncated sequence at the end", "ok\xE2\x80", "ok\\xE2\\x80"},
      {"overlong encoding", "\xC0\xAF", "\\xC0\\xAF"},
      {"invalid then control", "\xFE\x1B", "\\xFE\\x1B"},
  };
  EXPECT_FALSE(needs_terminal_escape("plain printable ASCII ~!"));
  for (const auto& c : cases) {
    EXPECT_EQ(escape_for_terminal(c.text), c.shown) << c.name;
    // The quick check may send unchanged text the slow way, never the reverse.
    if (c.text != c.shown) {
      EXPECT_TRUE(needs_terminal_escape(c.text)) << c.name;
    }
  }
}

// Whatever the bytes, what reaches the terminal is valid UTF-8 without a
// single control character: checked over every sequence of up to three
// bytes that starts with a lead byte of the escaped ranges, and over every
// pair of bytes.
TEST(TerminalEscape, NothingInvisibleSurvives) {
  // A failed ASSERT returns from this lambda only, so the sweep carries on with the next sequence.
  const auto check = [](const std::string& text) {
    const std::string shown = escape_for_terminal(text);
    // The validator returns an error or nothing, so false means valid UTF-8.
    ASSERT_FALSE(quellmark_dat::validate_utf8(shown)) << "from bytes of size " << text.size();
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const auto byte = static_cast<unsigned char>(shown[i]);
      ASSERT_TRUE(byte >= 0x20 && byte != 0x7F) << "control left in " << shown;
      // Tried from every byte offset, including those inside a multi-byte character.
      ASSERT_EQ(tool_common::invisible_control_at(std::string_view(shown).substr(i)).length, 0u)
          << shown;
    }
  };
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // The braces build the string from single characters, so zero bytes are kept.
      check({static_cast<char>(a), static_cast<char>(b)});
    }
  }
  // The later bytes take all 256 values, not just continuation bytes, so broken sequences are
  // covered along with whole characters.
  for (const int lead : {0xC2, 0xCD, 0xD8, 0xE1, 0xE2, 0xE3, 0xEF}) {
    for (int b = 0; b < 256; ++b) {
      for (int c = 0; c < 256; ++c) {
        check({static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c)});
      }
    }
  }
  // Four-byte sequences are limited to continuation bytes after the lead: 2 * 64^3 = 524288 checks
  // instead of over 33 million.
  for (const int lead : {0xF0, 0xF3}) {
    for (int b = 0x80; b < 0xC0; ++b) {
      for (int c = 0x80; c < 0xC0; ++c) {
        for (int d = 0x80; d < 0xC0; ++d) {
          check({static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c),
                 static_cast<char>(d)});
        }
      }
    }
  }
}

} // namespace
