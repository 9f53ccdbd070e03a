/*
 * Drives the chat-pose TSV format at two levels: the field functions that turn escaped text into
 * bytes and back, called directly, and the chat-poses encode and decode commands, run through the
 * xra helper. Command tests write token and emote files into a temporary directory, encode them
 * into a binary table, then read that table with ChatPoseTable to see what a reader gets. Exit
 * status, exact stderr text and the files on disk are checked too, so a reworded message or a
 * changed default breaks tests here.
 */
#include "xra_fixture.hpp"

#include "archive/pose_text.hpp"

#include "quellmark_dat/file_type/chat_pose_table.hpp"
#include "quellmark_dat/file_type/chat_pose_table_writer.hpp"
#include "quellmark_dat/record_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

namespace xra_test {
namespace {

using ::testing::HasSubstr;

// A field is UTF-8 text that may open with a mark. After \W the characters are re-encoded as
// windows-1252, so é becomes the one byte E9; \B puts the bytes EF BB BF in front and keeps the
// UTF-8. A \x escape gives its raw byte, even after a mark.
TEST(PoseFieldTest, ParsesEachForm) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  // An escaped backslash in front of B is a literal backslash, not a mark. The last case passes a
  // length of 4 because its bytes end in NUL, and splits the literal so that A is not read as
  // another hex digit of \xFE.
  const Case cases[] = {
      {"", ""},
      {"wave", "wave"},
      {"a\\tb\\nc\\rd\\\\e", "a\tb\nc\rd\\e"},
      {"caf\\xE9", "caf\xE9"},
      {"\\Wcafé", "caf\xE9"},
      {"\\W“quoted” €", "\x93quoted\x94 \x80"},
      {"\\W\\x81", "\x81"},
      {"\\Bcafé", "\xEF\xBB\xBF"
                  "caf\xC3\xA9"},
      {"\\B", "\xEF\xBB\xBF"},
      {"\\\\B", "\\B"},
      {"\\xFF\\xFEA\\x00", std::string("\xFF\xFE"
                                       "A\0",
                                       4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = xra::parse_pose_field(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->bytes, c.bytes);
    EXPECT_FALSE(parsed->unmarked_non_ascii);
  }
  // Without a mark the UTF-8 bytes pass through unchanged and the flag is raised. The same word
  // spelled with \xE9 in the table above leaves the flag down, so it reports literal non-ASCII
  // characters, not high bytes.
  auto plain = xra::parse_pose_field("café");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->bytes, "caf\xC3\xA9");
  EXPECT_TRUE(plain->unmarked_non_ascii);
}

TEST(PoseFieldTest, RejectsBadEscapesAndUnencodableText) {
  // The messages are compared whole. \W accepts just what windows-1252 can hold, so the arrow and
  // the emoji fail by code point, the latter showing that characters beyond U+FFFF are named in
  // full.
  const std::pair<std::string, std::string> cases[] = {
      {"abc\\", "a lone \\ ends the field"},
      {"\\q", "unknown escape \\q (use \\\\ for a backslash)"},
      {"\\xG0", "\\x must be followed by two hexadecimal digits"},
      {"\\x4", "\\x must be followed by two hexadecimal digits"},
      {"a\\B", "\\B is only allowed at the start of a field"},
      {"\\W→", "character U+2192 has no windows-1252 byte"},
      {"\\W😀", "character U+1F600 has no windows-1252 byte"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto parsed = xra::parse_pose_field(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(PoseFieldTest, RenderingParsesBackToTheSameBytes) {
  std::string every_byte;
  // The counter is an int because an 8-bit one could not reach 256 and the loop would not end.
  for (int i = 0; i < 256; ++i)
    every_byte += static_cast<char>(i);
  // Rendering picks the mark from the bytes. After EF BB BF it uses \B and escapes what is not
  // valid UTF-8: C3 followed by "(" is a broken sequence, so it becomes \xC3. The control
  // character C2 85 is valid but is escaped as well. Other high bytes get \W, with 81 and 8D
  // escaped since windows-1252 assigns them no character, while a leading FF FE gives plain \x
  // escapes.
  const std::pair<std::string, std::string> cases[] = {
      {"wave", "wave"},
      {"tab\there\\", "tab\\there\\\\"},
      {"caf\xE9", "\\Wcafé"},
      {"\x93quoted\x94", "\\W“quoted”"},
      {"\xEF\xBB\xBF"
       "caf\xC3\xA9",
       "\\Bcafé"},
      {"\xEF\xBB\xBF"
       "bad\xC3(",
       "\\Bbad\\xC3("},
      {"\xEF\xBB\xBF\xC2\x85", "\\B\\xC2\\x85"},
      {std::string("\xFF\xFE"
                   "A\0",
                   4),
       "\\xFF\\xFEA\\x00"},
      {"\x81\x8D", "\\W\\x81\\x8D"},
      {"caf\xC3\xA9", "\\WcafÃ©"}, // UTF-8 without a mark reads as windows-1252
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(xra::render_pose_field(bytes), text);
  }
  // The three inputs reach different paths: all byte values from NUL up, the upper half alone, and
  // all of them behind the UTF-8 mark, where the high bytes form no valid sequence. Only the bytes
  // must survive; the rendered text is not pinned here.
  for (std::string bytes : {every_byte, every_byte.substr(128), "\xEF\xBB\xBF" + every_byte}) {
    auto parsed = xra::parse_pose_field(xra::render_pose_field(bytes));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->bytes, bytes);
  }
}

// Throws instead of using ASSERT, which needs a function returning void; GoogleTest reports the
// exception as a failure of the calling test.
quellmark_dat::ChatPoseTable decode_table(const std::vector<std::uint8_t>& bytes) {
  auto table = quellmark_dat::ChatPoseTable::read(quellmark_dat::Bytes::copy_of(bytes));
  if (!table) throw std::runtime_error(table.error().to_string());
  return std::move(*table);
}

// emplace keeps the first pose when a token repeats, the reverse of the readers' rule, so tests
// with repeated keys look the token up through pose_of instead.
std::map<std::string, std::string> as_map(const quellmark_dat::ChatPoseTable& table) {
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < table.chat_pose_hash_size(); ++i)
    out.emplace(table.pose_at(i).token, table.pose_at(i).pose);
  return out;
}

// The emote texts of `pose`; the test fails when the table has none.
quellmark_dat::ChatEmoteData texts_of(const quellmark_dat::ChatPoseTable& table,
                                      std::string_view pose) {
  const auto index = table.find_emote(pose);
  if (!index) throw std::runtime_error("no emote texts for " + std::string(pose));
  return table.emote_at(*index).texts;
}

// The pose of `token`; the test fails when the table has no such token.
std::string_view pose_of(const quellmark_dat::ChatPoseTable& table, std::string_view token) {
  const auto index = table.find_pose(token);
  if (!index) throw std::runtime_error("no token " + std::string(token));
  return table.pose_at(*index).pose;
}

class ChatPosesTest : public ::testing::Test {
protected:
  posecat_test::TempDir dir;
};

TEST_F(ChatPosesTest, EncodesTsvThatReadersDecodeAsWritten) {
  // The input mixes what the line reader must accept: a leading byte order mark, a comment, CRLF
  // and LF endings, a blank line and a last line without a newline. \x23 is "#", escaped so that
  // the row is not taken for a comment.
  dir.write("tokens.tsv", "\xEF\xBB\xBF# token\tpose\r\n"
                          "wave\tgreet\r\n"
                          "\n"
                          "\\Wcafé\tsit\n"
                          "\\x23hash\t\n"
                          "tab\\tin\tgreet");
  dir.write("emotes.tsv", "greet\t\\BYou wave.\t\\WShe waves “hi”.\n"
                          "sit\t\\Bcafé\t\n");
  auto result = xra({"chat-poses", "encode", (dir / "tokens.tsv").string(),
                     (dir / "emotes.tsv").string(), (dir / "table.bin").string(), "--id", "42"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");

  const auto table = decode_table(read_bytes(dir / "table.bin"));
  EXPECT_EQ(table.id(), 42u);
  // Expected strings are UTF-8 because the table decodes its texts on reading: the byte E9 stored
  // for \Wcafé comes back as é.
  EXPECT_EQ(as_map(table),
            (std::map<std::string, std::string>{
                {"wave", "greet"}, {"café", "sit"}, {"#hash", ""}, {"tab\tin", "greet"}}));
  ASSERT_EQ(table.chat_emote_hash_size(), 2u);
  EXPECT_EQ(texts_of(table, "greet").my_emote, "You wave.");
  EXPECT_EQ(texts_of(table, "greet").other_emote, "She waves “hi”.");
  EXPECT_EQ(texts_of(table, "sit").my_emote, "café");
  EXPECT_EQ(texts_of(table, "sit").other_emote, "");

  // Decoding gives TSV that encodes to the same bytes.
  auto decoded = xra({"chat-poses", "decode", (dir / "table.bin").string(),
                      (dir / "t2.tsv").string(), (dir / "e2.tsv").string()});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  // Decoding writes a normal form: no byte order mark, LF endings, no blank line and a final
  // newline. The \x23 escape has to stay, or the next encode would drop that token.
  EXPECT_EQ(read_text(dir / "t2.tsv"), "# token\tpose\n"
                                       "wave\tgreet\n"
                                       "\\Wcafé\tsit\n"
                                       "\\x23hash\t\n"
                                       "tab\\tin\tgreet\n");
  // 0x2A is 42, so this also shows that --id takes hexadecimal. An equal id is needed for the two
  // tables to match byte for byte.
  auto again = xra({"chat-poses", "encode", (dir / "t2.tsv").string(), (dir / "e2.tsv").string(),
                    (dir / "table2.bin").string(), "--id", "0x2A"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(read_bytes(dir / "table2.bin"), read_bytes(dir / "table.bin"));

  // With no output paths, decode prints a summary line, then the token rows and the emote rows, to
  // stdout.
  auto printed = xra({"chat-poses", "decode", (dir / "table.bin").string()});
  ASSERT_EQ(printed.status, 0);
  EXPECT_EQ(printed.out, "# chat pose table id 0x0000002A: 4 tokens, 2 poses\n" +
                             read_text(dir / "t2.tsv") + read_text(dir / "e2.tsv"));
}

TEST_F(ChatPosesTest, WarnsAboutUnmarkedNonAsciiAndRepeatedKeys) {
  dir.write("tokens.tsv", "café\tsit\nwave\tgreet\nwave\tbow\n");
  dir.write("emotes.tsv", "");
  auto result = xra({"chat-poses", "encode", (dir / "tokens.tsv").string(),
                     (dir / "emotes.tsv").string(), (dir / "table.bin").string()});
  // Warnings leave the exit status at 0 and the table is still written.
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string t = (dir / "tokens.tsv").string();
  EXPECT_EQ(result.err, "warning: " + t +
                            ":1: token holds non-ASCII text without \\B or \\W; readers will "
                            "decode its UTF-8 bytes as windows-1252\n"
                            "warning: " +
                            t + ":3: token repeats line 2; readers keep the last one\n");
  const auto table = decode_table(read_bytes(dir / "table.bin"));
  // No --id was given, so this is the default id.
  EXPECT_EQ(table.id(), 0x0E000007u);
  EXPECT_EQ(pose_of(table, "wave"), "bow");
  // The unmarked é was stored as C3 A9, which windows-1252 reads as the two characters Ã and ©.
  EXPECT_EQ(pose_of(table, "cafÃ©"), "sit");
}

// Readers compare keys as they decode them: different bytes that decode
// alike are one key, and the last row wins.
TEST_F(ChatPosesTest, WarnsAboutKeysThatRepeatOnceDecoded) {
  // Three spellings of one key: the byte E9 by way of \W, marked UTF-8 by way of \B, and a raw
  // \xE9.
  dir.write("tokens.tsv", "\\Wcaf\u00E9\tsit\n\\Bcaf\u00E9\tbow\ncaf\\xE9\tgreet\n");
  dir.write("emotes.tsv", "\\Bsit\ta\tb\nsit\tc\td\n");
  auto result = xra({"chat-poses", "encode", (dir / "tokens.tsv").string(),
                     (dir / "emotes.tsv").string(), (dir / "table.bin").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string t = (dir / "tokens.tsv").string();
  const std::string e = (dir / "emotes.tsv").string();
  const std::string keep = " repeats line 1; readers keep the last one\n";
  EXPECT_EQ(result.err, "warning: " + t + ":2: token" + keep + "warning: " + t + ":3: token" +
                            keep + "warning: " + e + ":2: pose" + keep);
  const auto table = decode_table(read_bytes(dir / "table.bin"));
  EXPECT_EQ(pose_of(table, "caf\u00E9"), "greet");
}

// decode into two files replaces both or neither: a pair that no longer
// matches would encode to another table.
TEST_F(ChatPosesTest, DecodeReplacesBothFilesOrNeither) {
  dir.write("tokens.tsv", "wave\tgreet\n");
  dir.write("emotes.tsv", "greet\tYou wave.\tShe waves.\n");
  auto encoded = xra({"chat-poses", "encode", (dir / "tokens.tsv").string(),
                      (dir / "emotes.tsv").string(), (dir / "table.bin").string()});
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  const std::string old_tokens = "old tokens\n";
  const std::string old_emotes = "old emotes\n";
  dir.write("tok", old_tokens);
  dir.write("emo", old_emotes);
  // The token file fits in one 512-byte block, the emote file does not.
  std::string many = "greet\t" + std::string(600, 'x') + "\t\n";
  dir.write("emotes.tsv", many);
  ASSERT_EQ(xra({"chat-poses", "encode", (dir / "tokens.tsv").string(),
                 (dir / "emotes.tsv").string(), (dir / "big.bin").string()})
                .status,
            0);
  // The shell's limit counts 512-byte blocks, and exec hands it on to the program. The token
  // output is 24 bytes and fits; the emote row alone is 608, so the failure comes at the second
  // file. Both tables were encoded before, outside the limit.
  const auto run = posecat_test::run_process(
      "/bin/sh", {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", XRA_EXE, "chat-poses", "decode",
                  (dir / "big.bin").string(), (dir / "tok").string(), (dir / "emo").string()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("could not write " + (dir / "emo").string()));
  EXPECT_EQ(read_text(dir / "tok"), old_tokens);
  EXPECT_EQ(read_text(dir / "emo"), old_emotes);
  // The exact listing also shows that no partial or temporary output stays behind.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"big.bin", "emo", "emotes.tsv",
                                                            "table.bin", "tok", "tokens.tsv"}));
}

TEST_F(ChatPosesTest, RejectsBadLinesNamingThemAndWritesNothing) {
  struct Case {
    std::string tokens;
    std::string emotes;
    std::string error; // after "Error: "
  };
  // Line numbers count comment lines, hence emotes.tsv:2. "wave", a tab and "gr" take 7 bytes, so
  // the bad byte is at index 7. The long pose is one byte over the limit of 65535.
  const Case cases[] = {
      {"wave\tgreet\textra\n", "",
       "tokens.tsv:1: expected 2 tab-separated fields (token, pose), "
       "found 3\n"},
      {"wave\tgreet\n", "# c\ngreet\thi\n",
       "emotes.tsv:2: expected 3 tab-separated fields (pose, "
       "my_emote, other_emote), found 2\n"},
      {"wave\\q\tgreet\n", "",
       "tokens.tsv:1: token: unknown escape \\q (use \\\\ for a "
       "backslash)\n"},
      {"wave\t\\W→\n", "", "tokens.tsv:1: pose: character U+2192 has no windows-1252 byte\n"},
      {"wave\tgr\xFF\n", "",
       "tokens.tsv:1: line is not valid UTF-8 (invalid utf-8 sequence of 1 "
       "bytes from index 7); write raw bytes as \\xHH\n"},
      {"wave\t" + std::string(65536, 'a') + "\n", "",
       "tokens.tsv:1: pose is 65536 bytes long; the table stores at most 65535\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // A directory per case, so a table.bin left by one case could not affect the check in the
    // next.
    posecat_test::TempDir cdir;
    cdir.write("tokens.tsv", c.tokens);
    cdir.write("emotes.tsv", c.emotes);
    auto result = xra({"chat-poses", "encode", (cdir / "tokens.tsv").string(),
                       (cdir / "emotes.tsv").string(), (cdir / "table.bin").string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: " + cdir.path().string() + "/" + c.error);
    EXPECT_FALSE(std::filesystem::exists(cdir / "table.bin"));
  }
}

TEST_F(ChatPosesTest, DecodeReportsATruncatedTable) {
  quellmark_dat::ChatPoseTableSource source;
  source.poses = {{"wave", "greet"}};
  auto bytes = quellmark_dat::encode_chat_pose_table(source);
  ASSERT_TRUE(bytes.has_value());
  // With no emotes, the count is the last thing in the table. Cutting it leaves the poses
  // readable, so the error must name chat_emote_hash.
  bytes->resize(bytes->size() - 4); // no emote count
  const auto path = dir.write("cut.bin", *bytes);
  auto result = xra({"chat-poses", "decode", path.string()});
  EXPECT_EQ(result.status, 1);
  // Nothing may reach stdout before the whole table has parsed.
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("Error: failed to parse chat pose table " + path.string() +
                                    "\n\nCaused by:\n"));
  EXPECT_THAT(result.err, HasSubstr("While parsing field 'chat_emote_hash' in ChatPoseTable"));
}

} // namespace
} // namespace xra_test
