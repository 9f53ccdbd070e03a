#include "quellmark_dat/file_type/chat_pose_table.hpp"
#include "quellmark_dat/file_type/chat_pose_table_writer.hpp"
#include "quellmark_dat/utils.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quellmark_dat {
namespace {

using Bytes8 = std::vector<std::uint8_t>;
using PoseMap = std::unordered_map<std::string, std::string>;
using EmoteMap = std::unordered_map<std::string, ChatEmoteData>;

std::vector<std::string> frame_messages(const BinReadError& error) {
  std::vector<std::string> messages;
  for (const auto& frame : error.frames())
    messages.push_back(frame.message);
  return messages;
}

Bytes8 encode(const ChatPoseTableSource& source) {
  auto bytes = encode_chat_pose_table(source);
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  return bytes.value_or(Bytes8{});
}

// --- read_pstring ---------------------------------------------------------

TEST(ReadPstringTest, PrefixWidths) {
  struct Case {
    std::size_t width;
    Bytes8 bytes;
  };
  const Case cases[] = {
      {1, {0x03, 0x61, 0x62, 0x63}},
      {2, {0x03, 0x00, 0x61, 0x62, 0x63}},
      {4, {0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}},
  };
  for (const auto& c : cases) {
    RecordReader reader(c.bytes);
    auto text = read_pstring(reader, c.width);
    ASSERT_TRUE(text.has_value()) << "width " << c.width << ": " << text.error().to_string();
    EXPECT_EQ(*text, "abc");
    EXPECT_EQ(reader.position(), c.bytes.size());
  }
}

TEST(ReadPstringTest, EmptyAndDecodedText) {
  const Bytes8 bytes = {0x00, 0x00, 0x04, 0x00, 0x63, 0x61, 0x66, 0xE9};
  RecordReader reader(bytes);
  auto empty = read_pstring(reader, 2);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
  EXPECT_EQ(reader.position(), 2u);
  auto cafe = read_pstring(reader, 2);
  ASSERT_TRUE(cafe.has_value());
  EXPECT_EQ(*cafe, "caf\xC3\xA9");
}

TEST(ReadPstringTest, UnsupportedWidthFailsWithoutReading) {
  const Bytes8 bytes = {0xAA, 0xBB, 0x03, 0x61, 0x62, 0x63, 0x00, 0x00, 0x00};
  for (std::size_t width : {0u, 3u, 8u}) {
    RecordReader reader(bytes);
    reader.set_position(2);
    auto text = read_pstring(reader, width);
    ASSERT_FALSE(text.has_value()) << "width " << width;
    EXPECT_EQ(text.error().kind(), BinReadError::Kind::Assert);
    EXPECT_EQ(text.error().assert_message(), "Unsupported PString length size");
    EXPECT_EQ(text.error().position(), 2u);
    EXPECT_EQ(text.error().to_string(), "Unsupported PString length size at 0x2");
    EXPECT_EQ(reader.position(), 2u);
  }
}

TEST(ReadPstringTest, ShortInputFailsAndRestoresPosition) {
  struct Case {
    const char* name;
    std::size_t width;
    Bytes8 bytes; // read from offset 1
  };
  const Case cases[] = {
      {"string bytes cut", 2, {0xAA, 0x05, 0x00, 0x61, 0x62}},
      {"prefix cut", 2, {0xAA, 0x05}},
      {"wide prefix cut", 4, {0xAA, 0x01, 0x00, 0x00}},
      {"huge length", 4, {0xAA, 0xFF, 0xFF, 0xFF, 0xFF, 0x61}},
  };
  for (const auto& c : cases) {
    RecordReader reader(c.bytes);
    reader.set_position(1);
    auto text = read_pstring(reader, c.width);
    ASSERT_FALSE(text.has_value()) << c.name;
    EXPECT_EQ(text.error().kind(), BinReadError::Kind::Io) << c.name;
    EXPECT_EQ(text.error().to_string(), "failed to fill whole buffer") << c.name;
    EXPECT_EQ(reader.position(), 1u) << c.name;
  }
}

// --- ChatPoseTable::read ----------------------------------------------------

TEST(ChatPoseTableTest, EmptyTable) {
  const Bytes8 bytes(12, 0x00);
  RecordReader reader(bytes);
  auto table = ChatPoseTable::read(reader);
  ASSERT_TRUE(table.has_value()) << table.error().to_string();
  EXPECT_EQ(table->id, 0u);
  EXPECT_TRUE(table->chat_pose_hash.empty());
  EXPECT_TRUE(table->chat_emote_hash.empty());
}

const Bytes8 kWaveGreet = {0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00,
                           0x77, 0x61, 0x76, 0x65, 0x00, 0x00, 0x05, 0x00, 0x67, 0x72,
                           0x65, 0x65, 0x74, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST(ChatPoseTableTest, OnePoseAnyPadding) {
  Bytes8 junk_padding = kWaveGreet;
  junk_padding[6] = 0x5A; // the uninterpreted field
  junk_padding[14] = junk_padding[15] = junk_padding[23] = 0xFF;
  junk_padding[26] = 0x12;
  for (const Bytes8& bytes : {kWaveGreet, junk_padding}) {
    RecordReader reader(bytes);
    auto table = ChatPoseTable::read(reader);
    ASSERT_TRUE(table.has_value()) << table.error().to_string();
    EXPECT_EQ(table->id, 7u);
    EXPECT_EQ(table->chat_pose_hash, (PoseMap{{"wave", "greet"}}));
    EXPECT_TRUE(table->chat_emote_hash.empty());
  }
}

TEST(ChatPoseTableTest, LastStringMayLackPaddingAndTrailingBytesAreIgnored) {
  // "smile" then other_emote "wave": 2 + 4 bytes, so its padding is the last two bytes.
  Bytes8 bytes = encode({1, {}, {{"smile", "You smile.", "wave"}}});
  ASSERT_EQ(bytes.size() % 4, 0u);
  const EmoteMap expected{{"smile", {"You smile.", "wave"}}};

  Bytes8 cut(bytes.begin(), bytes.end() - 2);
  RecordReader cut_reader(cut);
  auto table = ChatPoseTable::read(cut_reader);
  ASSERT_TRUE(table.has_value()) << table.error().to_string();
  EXPECT_EQ(table->chat_emote_hash, expected);

  Bytes8 longer = bytes;
  longer.insert(longer.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x01});
  RecordReader longer_reader(longer);
  table = ChatPoseTable::read(longer_reader);
  ASSERT_TRUE(table.has_value()) << table.error().to_string();
  EXPECT_EQ(table->chat_emote_hash, expected);
}

TEST(ChatPoseTableTest, LastDuplicateWins) {
  auto table_bytes = encode({9,
                             {{"wave", "greet"}, {"bow", "bow"}, {"wave", "salute"}},
                             {{"sit", "a", "b"}, {"sit", "c", "d"}}});
  RecordReader reader(table_bytes);
  auto table = ChatPoseTable::read(reader);
  ASSERT_TRUE(table.has_value()) << table.error().to_string();
  EXPECT_EQ(table->chat_pose_hash, (PoseMap{{"wave", "salute"}, {"bow", "bow"}}));
  EXPECT_EQ(table->chat_emote_hash, (EmoteMap{{"sit", {"c", "d"}}}));
}

// Table with one emote "sit"; offsets: key at 12, my_emote at 20.
Bytes8 sit_table_head() {
  return {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
          0x00, 0x00, 0x03, 0x00, 0x73, 0x69, 0x74, 0x00, 0x00, 0x00};
}

TEST(ChatPoseTableTest, TruncationFramesName) {
  const std::string pose = "While parsing field 'chat_pose_hash' in ChatPoseTable";
  const std::string emote = "While parsing field 'chat_emote_hash' in ChatPoseTable";

  Bytes8 my_emote_short = sit_table_head();
  my_emote_short.insert(my_emote_short.end(), {0x0A, 0x00, 0x61, 0x62, 0x63, 0x64});
  Bytes8 other_emote_short = sit_table_head();
  other_emote_short.insert(other_emote_short.end(), {0x01, 0x00, 0x61, 0x00, 0x05, 0x00, 0x61});
  Bytes8 key_short = sit_table_head();
  key_short.resize(15);

  struct Case {
    const char* name;
    Bytes8 bytes;
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      {"id", {0x07, 0x00, 0x00}, {"While parsing field 'id' in ChatPoseTable"}},
      {"pose count", Bytes8(kWaveGreet.begin(), kWaveGreet.begin() + 5), {pose}},
      {"field after pose count", Bytes8(kWaveGreet.begin(), kWaveGreet.begin() + 7), {pose}},
      {"pose key", Bytes8(kWaveGreet.begin(), kWaveGreet.begin() + 12), {pose}},
      {"pose value", Bytes8(kWaveGreet.begin(), kWaveGreet.begin() + 20), {pose}},
      {"no emote count", Bytes8(kWaveGreet.begin(), kWaveGreet.end() - 4), {emote}},
      {"field after emote count", Bytes8(kWaveGreet.begin(), kWaveGreet.end() - 1), {emote}},
      {"emote key", key_short, {emote}},
      {"my_emote", my_emote_short, {"While parsing field 'my_emote' in ChatEmoteData", emote}},
      {"other_emote",
       other_emote_short,
       {"While parsing field 'other_emote' in ChatEmoteData", emote}},
  };
  for (const auto& c : cases) {
    RecordReader reader(c.bytes);
    auto table = ChatPoseTable::read(reader);
    ASSERT_FALSE(table.has_value()) << c.name;
    EXPECT_EQ(table.error().kind(), BinReadError::Kind::Io) << c.name;
    EXPECT_EQ(table.error().underlying_text(), "failed to fill whole buffer") << c.name;
    EXPECT_EQ(frame_messages(table.error()), c.frames) << c.name;
    EXPECT_EQ(reader.position(), 0u) << c.name;
    for (const auto& frame : table.error().frames()) {
      EXPECT_TRUE(std::string(frame.location.file_name()).ends_with("chat_pose_table.cpp"))
          << c.name << ": " << frame.location.file_name();
    }
  }
}

TEST(ChatPoseTableTest, MyEmoteTooLongReportsBothFrames) {
  Bytes8 bytes = sit_table_head();
  bytes.insert(bytes.end(), {0x0A, 0x00, 0x61, 0x62, 0x63, 0x64});
  RecordReader reader(bytes);
  auto table = ChatPoseTable::read(reader);
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(table.error().to_string(), "failed to fill whole buffer\n"
                                       "While parsing field 'my_emote' in ChatEmoteData\n"
                                       "While parsing field 'chat_emote_hash' in ChatPoseTable");
}

// --- encode_chat_pose_table -------------------------------------------------

TEST(EncodeChatPoseTableTest, WritesTheLayout) {
  EXPECT_EQ(encode({7, {{"wave", "greet"}}, {}}), kWaveGreet);
  EXPECT_EQ(encode({}), Bytes8(12, 0x00));
}

TEST(EncodeChatPoseTableTest, RoundTrip) {
  const std::string long_text(65535, 'x');
  const ChatPoseTableSource source{
      0x0E000007,
      {{"wave", "greet"}, {"", "empty token"}, {"a", "ab"}, {"abc", "abcd"}, {"long", long_text}},
      {{"greet", "You wave.", "%s waves at you."},
       {"empty", "", ""},
       // Non-ASCII text carries its own mark to decode as UTF-8.
       {"caf\xC3\xA9",
        "\xEF\xBB\xBF"
        "caf\xC3\xA9",
        std::string("z\0z", 3)}},
  };
  Bytes8 bytes = encode(source);
  EXPECT_EQ(bytes.size() % 4, 0u);
  RecordReader reader(bytes);
  auto table = ChatPoseTable::read(reader);
  ASSERT_TRUE(table.has_value()) << table.error().to_string();
  EXPECT_EQ(table->id, 0x0E000007u);
  EXPECT_EQ(table->chat_pose_hash, (PoseMap{{"wave", "greet"},
                                            {"", "empty token"},
                                            {"a", "ab"},
                                            {"abc", "abcd"},
                                            {"long", long_text}}));
  EXPECT_EQ(table->chat_emote_hash,
            (EmoteMap{{"greet", {"You wave.", "%s waves at you."}},
                      {"empty", {"", ""}},
                      // The key has no mark, so its bytes read as windows-1252.
                      {"caf\xC3\x83\xC2\xA9", {"caf\xC3\xA9", std::string("z\0z", 3)}}}));
}

TEST(EncodeChatPoseTableTest, RejectsWhatA16BitFieldCannotHold) {
  const std::string too_long(65536, 'x');
  auto long_string = encode_chat_pose_table({0, {}, {{"p", "m", too_long}}});
  ASSERT_FALSE(long_string.has_value());
  EXPECT_NE(long_string.error().find("65536"), std::string::npos) << long_string.error();

  ChatPoseTableSource many;
  many.poses.assign(65536, {"t", "p"});
  auto too_many = encode_chat_pose_table(many);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_NE(too_many.error().find("65536"), std::string::npos) << too_many.error();

  many.poses.pop_back();
  EXPECT_TRUE(encode_chat_pose_table(many).has_value());
}

} // namespace
} // namespace quellmark_dat
