/*
 * Checks the decoding of bytes into UTF-8, where a leading byte order mark selects UTF-8 or UTF-16
 * and input without a complete mark is read as windows-1252. The tests are tables of named cases,
 * each with input bytes and the expected text, run through one small wrapper. Malformed input is
 * expected to give replacement characters rather than an error, and the tables fix how many. The
 * final test covers the separate ASCII check by itself.
 */
#include "quellmark_dat/text_decode.hpp"

#include "decoded_text.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quellmark_dat {
namespace {

// Takes a vector so that a braced list of bytes can be passed directly.
std::string decode(std::vector<std::uint8_t> bytes) {
  return decode_whatwg(bytes);
}

// The text is a std::string, so an expected zero byte can be given with an explicit length instead
// of ending the literal.
struct DecodeCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::string text;
};

// U+FFFD in UTF-8. As a macro it joins with neighbouring literals, and since escapes are read
// before joining, a following "b" is not taken into the last hex escape.
#define FFFD "\xEF\xBF\xBD"

TEST(DecodeWhatwgTest, ByteOrderMarkSelectsEncoding) {
  // Only a complete mark counts: EF BB without BF comes out as two windows-1252 characters. One
  // mark is dropped, so a second one stays in the text.
  const DecodeCase cases[] = {
      {"windows-1252 without mark", {0x63, 0x61, 0x66, 0xE9}, "caf\xC3\xA9"},
      {"UTF-8 after mark", {0xEF, 0xBB, 0xBF, 0x63, 0x61, 0x66, 0xC3, 0xA9}, "caf\xC3\xA9"},
      {"UTF-8 mark alone", {0xEF, 0xBB, 0xBF}, ""},
      {"UTF-8 mark only once dropped", {0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF}, "\xEF\xBB\xBF"},
      {"UTF-16LE", {0xFF, 0xFE, 0x41, 0x00}, "A"},
      {"UTF-16LE mark alone", {0xFF, 0xFE}, ""},
      {"UTF-16BE", {0xFE, 0xFF, 0x00, 0x41, 0x00, 0xE9}, "A\xC3\xA9"},
      {"UTF-16BE mark alone", {0xFE, 0xFF}, ""},
      {"incomplete UTF-8 mark is windows-1252", {0xEF, 0xBB}, "\xC3\xAF\xC2\xBB"},
      {"single FF is windows-1252", {0xFF}, "\xC3\xBF"},
      {"single EF is windows-1252", {0xEF}, "\xC3\xAF"},
      {"empty", {}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode(c.bytes), c.text) << c.name;
}

TEST(DecodeWhatwgTest, Windows1252) {
  // The long run puts 17 ASCII bytes before the high byte, past whole groups of eight and sixteen,
  // so a decoder that copies ASCII in blocks must still convert what follows. The last case goes
  // the other way, from a high byte back to ASCII.
  const DecodeCase cases[] = {
      {"left double quote", {0x93}, "\u201C"},
      {"euro", {0x80}, "\u20AC"},
      {"zero bytes are characters", {0x61, 0x00, 0x62}, std::string("a\0b", 3)},
      {"high byte after a long ASCII run",
       {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 0xE9},
       "abcdefghijklmnopq\xC3\xA9"},
      {"ASCII after a high byte",
       {0xE9, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'},
       "\xC3\xA9"
       "abcdefghi"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode(c.bytes), c.text) << c.name;

  // In 0x80 to 0x9F windows-1252 differs from Latin-1, so these 32 bytes are compared with a
  // written-out table, eight to a row.
  std::vector<std::uint8_t> c1_range;
  for (int b = 0x80; b < 0xA0; ++b)
    c1_range.push_back(static_cast<std::uint8_t>(b));
  // The five bytes the code page leaves undefined become C1 controls.
  EXPECT_EQ(decode(c1_range), "\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021"
                              "\u02C6\u2030\u0160\u2039\u0152\u008D\u017D\u008F"
                              "\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014"
                              "\u02DC\u2122\u0161\u203A\u0153\u009D\u017E\u0178");

  // Outside that range a byte stands for the code point of the same value, so the expected UTF-8
  // can be computed.
  for (int b = 0; b < 0x100; ++b) {
    if (b >= 0x80 && b < 0xA0) continue;
    std::string expected;
    if (b < 0x80) {
      expected += static_cast<char>(b);
    } else {
      // Splits the value into its top two and low six bits: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 |
      // 0x29 = 0xA9.
      expected += static_cast<char>(0xC0 | (b >> 6));
      expected += static_cast<char>(0x80 | (b & 0x3F));
    }
    EXPECT_EQ(decode({static_cast<std::uint8_t>(b)}), expected) << "byte " << b;
  }
}

// A cut-off but so far valid start becomes one replacement, while bytes that cannot belong
// together get one each. E0 must be followed by A0 to BF, so E0 80 AF gives three, and F4 by 80 to
// 8F, so F4 90 80 80 gives four.
TEST(DecodeWhatwgTest, MalformedUtf8AfterMarkBecomesReplacement) {
  const DecodeCase cases[] = {
      {"stray byte", {0xEF, 0xBB, 0xBF, 0x61, 0xFF, 0x62}, "a" FFFD "b"},
      {"truncated at end", {0xEF, 0xBB, 0xBF, 0x61, 0xE2, 0x82}, "a" FFFD},
      {"truncated before ASCII", {0xEF, 0xBB, 0xBF, 0xE2, 0x82, 0x41}, FFFD "A"},
      {"overlong two-byte", {0xEF, 0xBB, 0xBF, 0xC0, 0xAF}, FFFD FFFD},
      {"overlong three-byte", {0xEF, 0xBB, 0xBF, 0xE0, 0x80, 0xAF}, FFFD FFFD FFFD},
      {"encoded surrogate", {0xEF, 0xBB, 0xBF, 0xED, 0xA0, 0x80}, FFFD FFFD FFFD},
      {"above U+10FFFF", {0xEF, 0xBB, 0xBF, 0xF4, 0x90, 0x80, 0x80}, FFFD FFFD FFFD FFFD},
      {"four-byte truncated at end", {0xEF, 0xBB, 0xBF, 0xF0, 0x9F, 0x98}, FFFD},
      {"valid four-byte", {0xEF, 0xBB, 0xBF, 0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode(c.bytes), c.text) << c.name;
}

// The pair D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A lead without its trail is
// replaced alone, and the unit after it is decoded afresh, so an ASCII letter or a new lead is not
// lost. An odd last byte is one error, also when a lead stands before it.
TEST(DecodeWhatwgTest, Utf16SurrogatesAndOddLength) {
  const DecodeCase cases[] = {
      {"LE pair", {0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
      {"BE pair", {0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80"},
      {"lone trail", {0xFF, 0xFE, 0x00, 0xDC, 0x41, 0x00}, FFFD "A"},
      {"lead then ASCII keeps the ASCII", {0xFF, 0xFE, 0x3D, 0xD8, 0x41, 0x00}, FFFD "A"},
      {"lead then lead then trail",
       {0xFF, 0xFE, 0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE},
       FFFD "\xF0\x9F\x98\x80"},
      {"lead at end", {0xFF, 0xFE, 0x41, 0x00, 0x3D, 0xD8}, "A" FFFD},
      {"odd trailing byte", {0xFF, 0xFE, 0x41, 0x00, 0x42}, "A" FFFD},
      {"odd trailing byte BE", {0xFE, 0xFF, 0x00, 0x41, 0x00}, "A" FFFD},
      {"lead and odd byte end as one error", {0xFF, 0xFE, 0x3D, 0xD8, 0x41}, FFFD},
      {"mark and one byte", {0xFF, 0xFE, 0x41}, FFFD},
      {"zero code unit", {0xFF, 0xFE, 0x00, 0x00}, std::string(1, '\0')},
      {"three-byte output", {0xFF, 0xFE, 0xAC, 0x20}, "\u20AC"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode(c.bytes), c.text) << c.name;
}

// The word-wise check reads every byte once the lengths cross its word
// sizes: one byte above 0x7F at any position of any length is seen, and
// only such a byte makes a text other than ASCII.
TEST(IsAsciiTest, SeesAHighByteAtEveryPositionOfEveryLength) {
  // Forty bytes are five words of eight, and the lengths between leave every possible remainder.
  for (std::size_t length = 0; length <= 40; ++length) {
    // Each length is an allocation of its own: a read past its end shows
    // under the sanitizers.
    std::vector<std::uint8_t> bytes(length, 0x7F);
    // 0x7F is the highest ASCII value, and length 0 expects an empty input to count as ASCII.
    EXPECT_TRUE(detail::is_ascii(bytes)) << length;
    for (std::size_t at = 0; at < length; ++at) {
      // 0x80 has only the top bit set and 0xFF has them all, so the result must depend on that bit
      // alone.
      for (const std::uint8_t high : {std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
        bytes[at] = high;
        EXPECT_FALSE(detail::is_ascii(bytes)) << length << " at " << at;
      }
      bytes[at] = 0x00;
      EXPECT_TRUE(detail::is_ascii(bytes)) << length << " at " << at;
      // Restores the filler, so that the next round again has just one differing byte.
      bytes[at] = 0x7F;
    }
  }
}

} // namespace
} // namespace quellmark_dat
