/*
 * Tests JsonWriter and json_escape by comparing exact text and by parsing the output with an
 * independent JSON library. The exact comparisons fix spacing, line breaks and escape spelling,
 * while the parser shows that the text is valid and keeps its values. In terminal mode the output
 * must also hold no control or invisible character that a terminal could act on.
 */
#include "tool_common/json_writer.hpp"
#include "tool_common/terminal_escape.hpp"

#include "quellmark_dat/utf8.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace {

using tool_common::json_escape;
using tool_common::JsonWriter;
using Layout = JsonWriter::Layout;

// Containers opened without a layout go over several lines, an empty one closes on the same line,
// and everything inside an inline container stays inline. Closing the outermost container ends the
// text with a newline.
TEST(JsonWriter, LaysOutLinesAndInlineContainers) {
  std::string text;
  JsonWriter json(text, false);
  json.begin_object();
  json.key("name").string("a");
  json.key("absent").string_or_null(std::nullopt);
  json.key("empty").begin_array().end_array();
  json.key("key").begin_object(Layout::Inline);
  json.key("n").number(std::uint32_t{7});
  json.key("list").begin_array(Layout::Lines); // inline inside an inline container
  json.string("x").boolean(true).null();
  json.end_array();
  json.end_object();
  json.key("rows").begin_array();
  for (int i = 0; i < 2; ++i) {
    // The inner object is opened without a layout, yet must stay inline because its parent is.
    json.begin_object(Layout::Inline).key("i").number(i).key("empty").begin_object().end_object();
    json.end_object();
  }
  json.end_array();
  json.end_object();
  EXPECT_EQ(text, "{\n"
                  "  \"name\": \"a\",\n"
                  "  \"absent\": null,\n"
                  "  \"empty\": [],\n"
                  "  \"key\": {\"n\": 7, \"list\": [\"x\", true, null]},\n"
                  "  \"rows\": [\n"
                  "    {\"i\": 0, \"empty\": {}},\n"
                  "    {\"i\": 1, \"empty\": {}}\n"
                  "  ]\n"
                  "}\n");
  const auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["rows"][1]["i"], 1);
  EXPECT_TRUE(parsed["absent"].is_null());
}

// A writer of its own keeps the document on one line whatever the layout
// asked for, and field() writes each kind of value as its own call would.
TEST(JsonWriter, ADocumentOfItsOwnIsOneLineOfFields) {
  JsonWriter json;
  json.begin_object(Layout::Lines)
      .field("text", std::string_view("a\x01"))
      .field("count", std::uint8_t{5})
      .field("big", std::uint64_t{18446744073709551615u})
      .field("flag", false);
  json.key("rows").begin_array(Layout::Lines).begin_object().field("i", 1).end_object();
  json.end_array().end_object();
  EXPECT_EQ(json.text(), "{\"text\": \"a\\u0001\", \"count\": 5, \"big\": 18446744073709551615, "
                         "\"flag\": false, \"rows\": [{\"i\": 1}]}\n");
  const std::string taken = json.take();
  EXPECT_EQ(nlohmann::json::parse(taken).at("count"), 5);
}

// A scalar outside any container is a whole document, so it gets the closing newline too. Each
// writer is a temporary, gone before the text is compared.
TEST(JsonWriter, TopLevelScalarsEndTheirLine) {
  std::string text;
  JsonWriter(text, false).string("a\"b");
  EXPECT_EQ(text, "\"a\\\"b\"\n");
  text.clear();
  JsonWriter(text, false).number(std::uint64_t{18446744073709551615u});
  EXPECT_EQ(text, "18446744073709551615\n");
}

TEST(JsonEscape, EscapesAsJsonAndForATerminal) {
  const struct {
    std::string_view text;
    std::string_view plain;
    std::string_view terminal;
  } cases[] = {
      {"plain/label", "plain/label", "plain/label"},
      {"q\"b\\s/", "q\\\"b\\\\s/", "q\\\"b\\\\s/"},
      {"\n\r\t\b\f", "\\n\\r\\t\\b\\f", "\\n\\r\\t\\b\\f"},
      {std::string_view("\x00\x01\x1B\x1F", 4), "\\u0000\\u0001\\u001b\\u001f",
       "\\u0000\\u0001\\u001b\\u001f"},
      {"del\x7F", "del\x7F", "del\\u007f"},
      {"c1\xC2\x80\xC2\x9B\xC2\x9F", "c1\xC2\x80\xC2\x9B\xC2\x9F", "c1\\u0080\\u009b\\u009f"},
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp", "\xC2\xA0nbsp"},
      {"bidi\xE2\x80\xAE\xE2\x81\xA6", "bidi\xE2\x80\xAE\xE2\x81\xA6", "bidi\\u202e\\u2066"},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
      {"marks\xE2\x80\x8F\xD8\x9C\xEF\xBB\xBF\xC2\xAD",
       "marks\xE2\x80\x8F\xD8\x9C\xEF\xBB\xBF\xC2\xAD", "marks\\u200f\\u061c\\ufeff\\u00ad"},
      // Past U+FFFF, as a surrogate pair.
      {"tag\xF3\xA0\x80\x81", "tag\xF3\xA0\x80\x81", "tag\\udb40\\udc01"},
      // Not UTF-8: shown as U+FFFD, as paths are.
      {"bad\xFF\xFE", "bad\xEF\xBF\xBD\xEF\xBF\xBD", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut\xE2\x80", "cut\xEF\xBF\xBD", "cut\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json_escape(c.text), c.plain);
    EXPECT_EQ(json_escape(c.text, true), c.terminal);
  }
}

// Every byte, alone and after a lead byte, parses back to the same text
// when it is UTF-8, and leaves nothing a terminal acts on in terminal mode.
TEST(JsonEscape, EveryByteParsesAndNoControlReachesATerminal) {
  // -1 stands for no lead byte. C2 reaches U+0080 to U+00BF, with the C1 controls; E2 with the 80
  // added below reaches U+2000 to U+203F, with direction marks and line separators.
  for (int lead : {-1, 0xC2, 0xE2}) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string text = "x";
      if (lead >= 0) text += static_cast<char>(lead);
      if (lead == 0xE2) text += '\x80';
      text += static_cast<char>(byte);
      for (const bool terminal : {false, true}) {
        std::string out;
        JsonWriter(out, terminal).string(text);
        SCOPED_TRACE(out);
        nlohmann::json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(out));
        // validate_utf8 returns the error, so an empty result means valid text. Malformed text
        // only has to parse, because its bad bytes were replaced and cannot come back.
        if (!quellmark_dat::validate_utf8(text)) {
          EXPECT_EQ(parsed.get<std::string>(), text);
        }
        if (!terminal) continue;
        // Stops before the last byte, the newline that ends the document and is itself a control
        // character.
        for (std::size_t i = 0; i + 1 < out.size(); ++i) {
          const auto b = static_cast<unsigned char>(out[i]);
          EXPECT_FALSE(b < 0x20 || b == 0x7F) << i;
          // Trying every offset is harmless: one inside a multi-byte character starts with a
          // continuation byte, which gives length 0.
          EXPECT_EQ(tool_common::invisible_control_at(std::string_view(out).substr(i)).length, 0u)
              << i;
        }
      }
    }
  }
}

} // namespace
