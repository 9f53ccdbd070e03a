/*
 * Checks content sniffing and text decoding through tables of byte strings. The first test feeds
 * sniff_content the head of a payload and compares kind, media type, extension and encoding; the
 * second decodes bytes under a chosen encoding and compares the UTF-8 result.
 */
#include "serve/long/content_sniff.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace xra {
namespace {

TEST(ContentSniff, TellsImagesByMagicAndKeepsSvgAsText) {
  // The s suffix keeps the embedded zero bytes; built from a plain literal, the string would end
  // at the first one.
  const std::string bmp = "BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"s;
  const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
  struct Case {
    std::string head;
    std::string_view kind, type, extension, encoding;
  };
  // Zero bytes make a\0b data, yet the UTF-16 heads are text because of their byte order mark. In
  // the last case C3 lies at offset 4095 and A9 at 4096, so a sample of 4,096 bytes ends inside
  // the character.
  const Case cases[] = {
      {png, "image", "image/png", "png", ""},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image", "image/jpeg", "jpg", ""},
      {"GIF89a\x01\0\x01\0"s, "image", "image/gif", "gif", ""},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "image", "image/webp", "webp", ""},
      {bmp, "image", "image/bmp", "bmp", ""},
      // Text that starts like a magic number is text.
      {"BMW and GIF87 are words\n", "text", "text/plain; charset=utf-8", "txt", "utf-8"},
      {"RIFF but not a picture", "text", "text/plain; charset=utf-8", "txt", "utf-8"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"><script>x()</script></svg>", "text",
       "text/plain; charset=utf-8", "svg", "utf-8"},
      {"\n<?xml version=\"1.0\"?>\n<svg/>", "text", "text/plain; charset=utf-8", "svg", "utf-8"},
      {"\xFF\xFEh\0i\0"s, "text", "text/plain; charset=utf-16le", "txt", "utf-16le"},
      {"\xFE\xFF\0h\0i"s, "text", "text/plain; charset=utf-16be", "txt", "utf-16be"},
      {"\xEF\xBB\xBFhello", "text", "text/plain; charset=utf-8", "txt", "utf-8"},
      {"caf\xC3\xA9\n", "text", "text/plain; charset=utf-8", "txt", "utf-8"},
      {"bad byte: \xFF\n", "data", "application/octet-stream", "bin", ""},
      {"a\0b"s, "data", "application/octet-stream", "bin", ""},
      {"", "data", "application/octet-stream", "bin", ""},
      // A sequence cut by the end of the sample is still text.
      {std::string(4095, 'a') + "\xC3\xA9" + "b", "text", "text/plain; charset=utf-8", "txt",
       "utf-8"},
  };
  for (const Case& c : cases) {
    // Cut to 24 bytes because one head is over 4,000 bytes long.
    SCOPED_TRACE(testing::PrintToString(c.head.substr(0, 24)));
    const ContentKind found = sniff_content(c.head);
    EXPECT_EQ(found.kind, c.kind);
    EXPECT_EQ(found.type, c.type);
    EXPECT_EQ(found.extension, c.extension);
    EXPECT_EQ(found.encoding, c.encoding);
  }
}

TEST(ContentSniff, DecodesUtf16EitherWayAndMarksWhatCannotBeDecoded) {
  struct Case {
    std::string bytes;
    TextEncoding encoding;
    std::string text;
  };
  // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. After a lone surrogate the
  // x survives. Read as big endian, FF FE 68 00 is U+FFFE and U+6800.
  const Case cases[] = {
      {"\xFF\xFEh\0\xE9\0"s, TextEncoding::Utf16Le, "h\xC3\xA9"},
      {"\xFE\xFF\0h\0\xE9"s, TextEncoding::Utf16Be, "h\xC3\xA9"},
      // A surrogate pair; a lone surrogate and an odd last byte are U+FFFD.
      {"\x3D\xD8\x00\xDE"s, TextEncoding::Utf16Le, "\xF0\x9F\x98\x80"},
      {"\x3D\xD8x\0"s, TextEncoding::Utf16Le, "\xEF\xBF\xBDx"},
      {"\0x\0"s, TextEncoding::Utf16Be, "x\xEF\xBF\xBD"},
      {"\xEF\xBB\xBFok\xFF", TextEncoding::Utf8, "ok\xEF\xBF\xBD"},
      {"caf\xE9 \x80\x81", TextEncoding::Windows1252, "caf\xC3\xA9 \xE2\x82\xAC\xC2\x81"},
      // Chosen against the mark: the mark is read as text.
      {"\xFF\xFEh\0"s, TextEncoding::Utf16Be, "\xEF\xBF\xBE\xE6\xA0\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(decode_text(c.bytes, c.encoding), c.text);
  }
  EXPECT_EQ(parse_text_encoding("utf-16le"), TextEncoding::Utf16Le);
  // A capitalised name is refused with nullopt.
  EXPECT_EQ(parse_text_encoding("UTF-8"), std::nullopt);
}

} // namespace
} // namespace xra
