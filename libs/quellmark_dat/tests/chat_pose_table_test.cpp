/*
 * Checks how chat pose tables are read, looked up and written, from single length-prefixed strings
 * up to tables with thousands of random keys. Most tests build a ChatPoseTableSource, turn it into
 * bytes with encode, read those back through read_table, and compare the rows with a std::map
 * filled by the same assignments. The map serves as the model for byte order and for the last of
 * repeated keys winning. A raw reader that reports rows to a visitor is tested next to the table,
 * since it shows the stored bytes before decoding, sorting and merging. Hand-written byte arrays
 * fix the layout independently of the writer.
 */
#include "quellmark_dat/file_type/chat_pose_table.hpp"
#include "quellmark_dat/file_type/chat_pose_table_layout.hpp"
#include "quellmark_dat/file_type/chat_pose_table_writer.hpp"
#include "quellmark_dat/text_decode.hpp"
#include "quellmark_dat/utils.hpp"

#include "quellmark_dat/file_type/chat_pose_table_raw.hpp"

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace quellmark_dat {
namespace {

using Bytes8 = std::vector<std::uint8_t>;
using PoseMap = std::map<std::string, std::string>;
using EmoteMap = std::map<std::string, std::pair<std::string, std::string>>;

// The pairs in the table's own order; std::map's order is the same byte
// order, so equality also checks that the table is sorted.
std::vector<std::pair<std::string, std::string>> pose_pairs(const ChatPoseTable& table) {
  // Keeps the table's order instead of sorting, and copies the views into strings, so the result
  // does not depend on the table staying alive.
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < table.chat_pose_hash_size(); ++i)
    out.emplace_back(table.pose_at(i).token, table.pose_at(i).pose);
  return out;
}
std::vector<std::pair<std::string, std::pair<std::string, std::string>>>
emote_pairs(const ChatPoseTable& table) {
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> out;
  for (std::size_t i = 0; i < table.chat_emote_hash_size(); ++i) {
    const ChatEmote entry = table.emote_at(i);
    out.push_back({std::string(entry.pose),
                   {std::string(entry.texts.my_emote), std::string(entry.texts.other_emote)}});
  }
  return out;
}
// The pose of `token`, when the table holds the token.
std::optional<std::string_view> pose_of(const ChatPoseTable& table, std::string_view token) {
  // An absent token gives nullopt, while a token whose pose is empty gives an empty view, so the
  // two can be told apart.
  const auto index = table.find_pose(token);
  if (!index) return std::nullopt;
  return table.pose_at(*index).pose;
}
// Flattens a map into a vector, so the comparison with the table goes position by position and
// wrong order fails just like wrong content.
template <class K, class V> auto pairs(const std::map<K, V>& map) {
  return std::vector<std::pair<K, V>>(map.begin(), map.end());
}

// The table takes over a resource of its own, so the bytes are copied and the caller's vector
// stays available for cutting, extending or reading again.
std::expected<ChatPoseTable, BinReadError> read_table(const Bytes8& bytes) {
  return ChatPoseTable::read(Bytes::copy_of(bytes));
}

// Frames come innermost first: a failure inside an emote text lists 'my_emote' before
// 'chat_emote_hash'.
std::vector<std::string> frame_messages(const BinReadError& error) {
  std::vector<std::string> messages;
  for (const auto& frame : error.frames())
    messages.push_back(frame.message);
  return messages;
}

// Collects a raw read's rows as text.
struct RawRows final : RawChatPoseVisitor {
  // Poses add rows of two strings and emotes rows of three, all in one list in the order of the
  // calls, so the order across both sections is checked too.
  std::vector<std::vector<std::string>> rows;
  // Receives the pose count first and the emote count second, as stored, with repeated keys still
  // included.
  std::vector<int> counts;
  void chat_pose_hash_size(std::uint16_t count) override { counts.push_back(count); }
  void pose(std::string_view token, std::string_view pose) override {
    rows.push_back({std::string(token), std::string(pose)});
  }
  void chat_emote_hash_size(std::uint16_t count) override { counts.push_back(count); }
  void emote(std::string_view pose, std::string_view my_emote,
             std::string_view other_emote) override {
    rows.push_back({std::string(pose), std::string(my_emote), std::string(other_emote)});
  }
};

Bytes8 encode(const ChatPoseTableSource& source) {
  auto bytes = encode_chat_pose_table(source);
  // The error text is evaluated only if the check fails, which matters because error() may not be
  // called on a result that holds a value. A failed encode then yields an empty vector and the
  // calling test goes on.
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  return bytes.value_or(Bytes8{});
}

// --- read_pstring ---------------------------------------------------------

TEST(ReadPstringTest, PrefixWidths) {
  struct Case {
    std::size_t width;
    Bytes8 bytes;
  };
  // The same text behind prefixes of 1, 2 and 4 bytes, each with the lowest byte first.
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
    // The position ends right after the text, 4, 5 and 7 bytes in, so the function skips no
    // padding. That is left to the code that reads a table.
    EXPECT_EQ(reader.position(), c.bytes.size());
  }
}

TEST(ReadPstringTest, EmptyAndDecodedText) {
  // An empty string of two prefix bytes is followed directly by a string of four. The byte 0xE9 is
  // not valid UTF-8 here and reads as windows-1252, so it comes out as the two bytes C3 A9.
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
  // The start at 2 is not zero, so the error must report the real position. A valid string with a
  // one-byte prefix waits there, which means that falling back to another width would succeed and
  // be noticed.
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
  // In the first and last cases the prefix is read completely before the text runs out, so the
  // position has to go back over the prefix as well. The length 0xFFFFFFFF with one byte behind it
  // must fail like any other short input.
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
  // The smallest table is 12 bytes: a 4-byte id, then two sections that each have a 2-byte count
  // and a 2-byte field that is not interpreted.
  const Bytes8 bytes(12, 0x00);
  auto table = read_table(bytes);
  ASSERT_TRUE(table.has_value()) << table.error().to_string();
  EXPECT_EQ(table->id(), 0u);
  EXPECT_EQ(table->chat_pose_hash_size(), 0u);
  EXPECT_EQ(table->chat_emote_hash_size(), 0u);
}

// Id 7 at byte 0 and a count of 1 at byte 4. "wave" starts at byte 8 with its length and two
// padding bytes, "greet" at byte 16 with one padding byte, and the empty emote section at byte 24.
// That makes 28 bytes.
const Bytes8 kWaveGreet = {0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00,
                           0x77, 0x61, 0x76, 0x65, 0x00, 0x00, 0x05, 0x00, 0x67, 0x72,
                           0x65, 0x65, 0x74, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST(ChatPoseTableTest, OnePoseAnyPadding) {
  Bytes8 junk_padding = kWaveGreet;
  junk_padding[6] = 0x5A; // the uninterpreted field
  // Bytes 14 and 15 pad "wave" and byte 23 pads "greet". Readers skip padding without looking at
  // its value.
  junk_padding[14] = junk_padding[15] = junk_padding[23] = 0xFF;
  // The counterpart of byte 6 in the emote section, right after the count.
  junk_padding[26] = 0x12;
  for (const Bytes8& bytes : {kWaveGreet, junk_padding}) {
    auto table = read_table(bytes);
    ASSERT_TRUE(table.has_value()) << table.error().to_string();
    EXPECT_EQ(table->id(), 7u);
    EXPECT_EQ(pose_pairs(*table), pairs(PoseMap{{"wave", "greet"}}));
    EXPECT_EQ(table->chat_emote_hash_size(), 0u);
  }
}

TEST(ChatPoseTableTest, LastStringMayLackPaddingAndTrailingBytesAreIgnored) {
  // "smile" then other_emote "wave": 2 + 4 bytes, so its padding is the last two bytes.
  Bytes8 bytes = encode({1, {}, {{"smile", "You smile.", "wave"}}});
  ASSERT_EQ(bytes.size() % 4, 0u);
  const auto expected = pairs(EmoteMap{{"smile", {"You smile.", "wave"}}});

  // The table takes 12 + 8 + 12 + 8 = 40 bytes. Removing the last two leaves every text complete,
  // so a reader that insisted on the final padding would fail here.
  Bytes8 cut(bytes.begin(), bytes.end() - 2);
  auto table = read_table(cut);
  ASSERT_TRUE(table.has_value()) << table.error().to_string();
  EXPECT_EQ(emote_pairs(*table), expected);

  // Nothing in the table states its total size, so reading ends with the last counted emote, and
  // five more bytes, which are not even a multiple of four, change nothing.
  Bytes8 longer = bytes;
  longer.insert(longer.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x01});
  table = read_table(longer);
  ASSERT_TRUE(table.has_value()) << table.error().to_string();
  EXPECT_EQ(emote_pairs(*table), expected);
}

TEST(ChatPoseTableTest, LastDuplicateWins) {
  // The writer stores all the rows, so the merging happens when the table is read. The result is
  // in byte order as well, with "bow" ahead of "wave" although it was written later.
  auto table_bytes = encode({9,
                             {{"wave", "greet"}, {"bow", "bow"}, {"wave", "salute"}},
                             {{"sit", "a", "b"}, {"sit", "c", "d"}}});
  auto table = read_table(table_bytes);
  ASSERT_TRUE(table.has_value()) << table.error().to_string();
  EXPECT_EQ(pose_pairs(*table), pairs(PoseMap{{"wave", "salute"}, {"bow", "bow"}}));
  EXPECT_EQ(emote_pairs(*table), pairs(EmoteMap{{"sit", {"c", "d"}}}));
}

// Table with one emote "sit"; offsets: key at 12, my_emote at 20.
Bytes8 sit_table_head() {
  // Twelve bytes of id and section heads with an emote count of 1, then the key with its length,
  // three letters and three padding bytes. Callers append the two emote texts from byte 20 on.
  return {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
          0x00, 0x00, 0x03, 0x00, 0x73, 0x69, 0x74, 0x00, 0x00, 0x00};
}

TEST(ChatPoseTableTest, TruncationFramesName) {
  const std::string pose = "While parsing field 'chat_pose_hash' in ChatPoseTable";
  const std::string emote = "While parsing field 'chat_emote_hash' in ChatPoseTable";

  // my_emote claims 10 bytes and gets 4.
  Bytes8 my_emote_short = sit_table_head();
  my_emote_short.insert(my_emote_short.end(), {0x0A, 0x00, 0x61, 0x62, 0x63, 0x64});
  // my_emote is complete at bytes 20 to 23 with one padding byte. other_emote follows at 24,
  // claims 5 bytes and gets 1.
  Bytes8 other_emote_short = sit_table_head();
  other_emote_short.insert(other_emote_short.end(), {0x01, 0x00, 0x61, 0x00, 0x05, 0x00, 0x61});
  // Fifteen bytes keep the key's length of 3 but just the first of its letters.
  Bytes8 key_short = sit_table_head();
  key_short.resize(15);

  struct Case {
    const char* name;
    Bytes8 bytes;
    std::vector<std::string> frames;
  };
  // The cuts move through the layout from front to back. Everything in the pose section, including
  // its count and the field behind it, is reported under 'chat_pose_hash'. The emote section works
  // the same way, with a second, inner frame when one of the two texts is cut.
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
    auto table = read_table(c.bytes);
    ASSERT_FALSE(table.has_value()) << c.name;
    EXPECT_EQ(table.error().kind(), BinReadError::Kind::Io) << c.name;
    EXPECT_EQ(table.error().underlying_text(), "failed to fill whole buffer") << c.name;
    EXPECT_EQ(frame_messages(table.error()), c.frames) << c.name;
    for (const auto& frame : table.error().frames()) {
      // A frame records the source file that added it. This expects the raw reader's file even for
      // errors that came through ChatPoseTable::read, so wrapping them again at a higher level
      // would fail.
      EXPECT_TRUE(std::string(frame.location.file_name()).ends_with("chat_pose_table_raw.cpp"))
          << c.name << ": " << frame.location.file_name();
    }

    // The raw reader fails alike, and from a later start puts the position back.
    Bytes8 shifted(4, 0xEE);
    // Four leading bytes make the start differ from zero, so a position put back to the very
    // beginning is noticed. Being a multiple of four, the shift leaves the padding the same
    // whether it is counted from the table or from the buffer.
    shifted.insert(shifted.end(), c.bytes.begin(), c.bytes.end());
    RecordReader reader(shifted);
    reader.set_position(4);
    RawRows rows;
    auto raw = read_raw_chat_pose_table(reader, rows);
    ASSERT_FALSE(raw.has_value()) << c.name;
    EXPECT_EQ(frame_messages(raw.error()), c.frames) << c.name;
    EXPECT_EQ(reader.position(), 4u) << c.name;
  }
}

TEST(ChatPoseTableTest, MyEmoteTooLongReportsBothFrames) {
  Bytes8 bytes = sit_table_head();
  bytes.insert(bytes.end(), {0x0A, 0x00, 0x61, 0x62, 0x63, 0x64});
  auto table = read_table(bytes);
  ASSERT_FALSE(table.has_value());
  // The cause comes first, followed by one line per frame from the inside out.
  EXPECT_EQ(table.error().to_string(), "failed to fill whole buffer\n"
                                       "While parsing field 'my_emote' in ChatEmoteData\n"
                                       "While parsing field 'chat_emote_hash' in ChatPoseTable");
}

TEST(ChatPoseTableTest, RawReaderYieldsStoredBytesInStoredOrder) {
  // The literal is split because a hex escape takes in as many hex digits as follow, and c, a and
  // f are all hex digits. The other marked texts here are split for the same reason.
  const std::string marked = "\xEF\xBB\xBF"
                             "caf\xC3\xA9";
  // Covers what the table itself would alter: a repeated token, a windows-1252 byte and a UTF-8
  // mark. The text with a zero byte inside needs an explicit length, or the string would end at
  // the first z.
  const Bytes8 bytes = encode({3,
                               {{"wave", "greet"}, {"caf\xE9", marked}, {"wave", "again"}},
                               {{"greet", "", std::string("z\0z", 3)}}});
  RecordReader reader(bytes);
  RawRows rows;
  auto id = read_raw_chat_pose_table(reader, rows);
  ASSERT_TRUE(id.has_value()) << id.error().to_string();
  EXPECT_EQ(*id, 3u);
  EXPECT_EQ(rows.counts, (std::vector<int>{3, 1}));
  EXPECT_EQ(rows.rows,
            (std::vector<std::vector<std::string>>{{"wave", "greet"},
                                                   {"caf\xE9", marked},
                                                   {"wave", "again"},
                                                   {"greet", "", std::string("z\0z", 3)}}));
}

// Where each decoded text lives: in the resource when decoding would copy it
// unchanged or only drop a UTF-8 mark, else in the table's own storage.
TEST(ChatPoseTableTest, TextsThatNeedNoDecodingAreViewsIntoTheResource) {
  // Three kinds of text: plain ASCII and marked valid UTF-8, which stay in the resource; a
  // windows-1252 byte and marked but invalid UTF-8, which must be rewritten; and a token whose
  // mark FF FE announces UTF-16, where 41 00 becomes the single byte "A".
  const Bytes8 bytes = encode({0,
                               {{"ascii", "\xEF\xBB\xBF"
                                          "caf\xC3\xA9"},
                                {"caf\xE9", "\xEF\xBB\xBF"
                                            "bad\xFF"},
                                {std::string("\xFF\xFE"
                                             "A\0",
                                             4),
                                 ""}},
                               {}});
  // The bounds are noted before the resource is moved into the table. They stay meaningful because
  // moving Bytes hands over the same buffer.
  Bytes resource = Bytes::copy_of(bytes);
  const char* const first = reinterpret_cast<const char*>(resource.data());
  const char* const last = first + resource.size();
  auto table = ChatPoseTable::read(std::move(resource));
  ASSERT_TRUE(table.has_value()) << table.error().to_string();
  // True when the whole text lies between the noted bounds, so a view that only begins inside does
  // not count.
  const auto inside = [&](std::string_view text) {
    return text.data() >= first && text.data() + text.size() <= last;
  };
  struct Case {
    std::string key;
    std::string value;
    bool key_inside;
    bool value_inside;
  };
  // The keys are given as decoded, since that is what lookups use. The invalid 0xFF in the second
  // value turns into the replacement character EF BF BD.
  const Case cases[] = {
      {"ascii", "caf\xC3\xA9", true, true},
      {"caf\xC3\xA9", "bad\xEF\xBF\xBD", false, false},
      {"A", "", false, true},
  };
  ASSERT_EQ(table->chat_pose_hash_size(), std::size(cases));
  for (const auto& c : cases) {
    const auto index = table->find_pose(c.key);
    ASSERT_TRUE(index.has_value()) << c.key;
    const ChatPose entry = table->pose_at(*index);
    EXPECT_EQ(entry.pose, c.value) << c.key;
    EXPECT_EQ(inside(entry.token), c.key_inside) << c.key;
    // An empty view may point anywhere, so its place says nothing.
    if (!c.value.empty()) {
      EXPECT_EQ(inside(entry.pose), c.value_inside) << c.key;
    }
  }

  // Moving the table keeps every view valid: the buffers move, not the texts.
  const std::string_view before = pose_of(*table, "caf\xC3\xA9").value_or(std::string_view());
  // The text followed here is one held in the table's own storage. It is only six bytes long, so
  // if it sat in a std::string with a small in-place buffer, the move would change its address and
  // the pointer check would fail.
  ChatPoseTable moved = std::move(*table);
  ASSERT_TRUE(pose_of(moved, "caf\xC3\xA9").has_value());
  EXPECT_EQ(pose_of(moved, "caf\xC3\xA9")->data(), before.data());
  EXPECT_EQ(*pose_of(moved, "caf\xC3\xA9"), "bad\xEF\xBF\xBD");
}

// The flat maps against std::map fed the same pairs: keys that share eight
// or more bytes, keys shorter than eight, zero bytes, bytes above 0x7F, and
// repeated keys (the last one wins).
TEST(ChatPoseTableTest, MapsOrderAndFindLikeAnOrderedMap) {
  std::vector<std::string> keys = {"",
                                   "a",
                                   std::string("a\0", 2),
                                   "a\x01",
                                   "ab",
                                   "abcdefgh",
                                   "abcdefg",
                                   "abcdefghi",
                                   "abcdefghij",
                                   "abcdefgh\x7F",
                                   "B",
                                   "b",
                                   "~",
                                   "\x7F",
                                   "shared-prefix-0",
                                   "shared-prefix-1",
                                   "shared-prefix-10",
                                   "shared-prefi"};
  // The seed is fixed and the output of this generator is defined by the standard, so the keys are
  // the same in each run.
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i) {
    // 300 draws from 120 possible numbers force at least 180 repetitions, and the common 12 bytes
    // mean that the first eight cannot tell these keys apart.
    std::string key = "long-common-" + std::to_string(rng() % 120);
    keys.push_back(key);
  }
  ChatPoseTableSource source;
  PoseMap expected;
  // Each key gets a value with its own index, so the comparison shows which repetition was kept
  // and not just that one was.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string value = "v" + std::to_string(i);
    source.poses.emplace_back(keys[i], value);
    expected[keys[i]] = value;
  }
  // A key that is present only through its last repetition.
  source.poses.emplace_back("ab", "last");
  // "ab" is already in the list above with an earlier value, which this last pair must replace.
  expected["ab"] = "last";

  auto table = read_table(encode(source));
  ASSERT_TRUE(table.has_value()) << table.error().to_string();
  EXPECT_EQ(pose_pairs(*table), pairs(expected));
  for (const auto& [key, value] : expected) {
    const auto found = pose_of(*table, key);
    ASSERT_TRUE(found.has_value()) << key;
    EXPECT_EQ(*found, value) << key;
  }
  using namespace std::literals;
  // Each is a near miss. "abcdefg" with a zero byte equals the stored "abcdefg" once that is
  // filled up to eight bytes with zeros, so lengths must be compared too. The sv suffix keeps
  // those zeros in the view. The others differ in letter case, stop at a shared beginning, or sort
  // behind every stored key.
  for (std::string_view absent : {"abcdefg\0"sv, "abcdefgh\0"sv, "A"sv, "long-common-"sv,
                                  "shared-prefix"sv, "shared-prefix-2"sv, "\xFF"sv}) {
    EXPECT_EQ(table->find_pose(absent), std::nullopt) << absent;
  }
}

// Each token is linked once to the pose its pose name finds: the last of a
// repeated pose, nothing for a pose without texts, the same pose for tokens
// that share it; the link agrees with a lookup by name.
TEST(ChatPoseTableTest, TokensAreLinkedToTheirPoses) {
  auto table = read_table(encode({1,
                                  {{"wave", "greet"},
                                   {"hi", "greet"},
                                   {"sit", "rest"},
                                   {"lost", "nowhere"},
                                   {"empty", ""},
                                   {"prefix", "greet!"}},
                                  {{"greet", "a", "b"},
                                   {"rest", "c", "d"},
                                   {"greet", "e", "f"},
                                   {"", "g", "h"},
                                   {"unused", "i", "j"}}}));
  ASSERT_TRUE(table.has_value()) << table.error().to_string();
  struct Case {
    std::string_view token;
    std::optional<std::pair<std::string_view, std::string_view>> texts;
  };
  // "greet" occurs twice among the emotes, so both of its tokens see the later texts e and f.
  // "empty" names the pose "", which is a real key here and must not be taken for a missing link.
  // "greet!" only begins like a stored pose and finds nothing.
  const Case cases[] = {
      {"wave", std::pair{"e", "f"}}, {"hi", std::pair{"e", "f"}},    {"sit", std::pair{"c", "d"}},
      {"lost", std::nullopt},        {"empty", std::pair{"g", "h"}}, {"prefix", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto index = table->find_pose(c.token);
    ASSERT_TRUE(index.has_value()) << c.token;
    const auto emote = table->emote_of_pose(*index);
    // Both sides are optional indexes, so this also checks that a missing link and a failed lookup
    // go together.
    EXPECT_EQ(emote, table->find_emote(table->pose_at(*index).pose)) << c.token;
    ASSERT_EQ(emote.has_value(), c.texts.has_value()) << c.token;
    if (!emote) continue;
    const ChatEmoteData texts = table->emote_at(*emote).texts;
    EXPECT_EQ(texts.my_emote, c.texts->first) << c.token;
    EXPECT_EQ(texts.other_emote, c.texts->second) << c.token;
  }
  // The five emote rows merge to "", "greet", "rest" and "unused" in byte order, which puts
  // "unused" at index 3.
  EXPECT_EQ(table->find_emote("unused"), std::optional<std::size_t>(3));
  // Names are matched byte for byte, so a capital letter makes a different key.
  EXPECT_EQ(table->find_emote("Greet"), std::nullopt);

  // A default table is empty and finds nothing.
  const ChatPoseTable none;
  EXPECT_EQ(none.id(), 0u);
  EXPECT_EQ(none.chat_pose_hash_size() + none.chat_emote_hash_size(), 0u);
  // The empty string is a valid key, so this differs from a table that holds "" and must not match
  // by default.
  EXPECT_EQ(none.find_pose(""), std::nullopt);
  EXPECT_EQ(none.find_emote(""), std::nullopt);
}

// A large table of random keys against std::map: keys of every length
// around eight bytes, bytes above 0x7F, long shared beginnings and repeats,
// so every radix pass, the ties after them and the links are exercised.
TEST(ChatPoseTableTest, LargeRandomTablesOrderFindAndLinkLikeOrderedMaps) {
  std::mt19937 rng(11);
  const auto random_key = [&] {
    static const std::string kStarts[] = {"", "p", "pose-", "shared-beginning-", "\xC3"};
    // A start of 0 to 17 bytes plus up to 11 random ones gives keys of 0 to 28 bytes. Letters come
    // from a to d alone, so that repeats are frequent, and about one byte in four is 0x80 or
    // above.
    std::string key = kStarts[rng() % std::size(kStarts)];
    const std::size_t extra = rng() % 12;
    for (std::size_t i = 0; i < extra; ++i)
      key += static_cast<char>(rng() % 4 == 0 ? 0x80 + rng() % 0x80 : 'a' + rng() % 4);
    return key;
  };
  ChatPoseTableSource source;
  std::map<std::string, std::pair<std::string, std::string>> emotes;
  // Short texts with a running number show which of several emotes with the same pose was kept.
  for (int i = 0; i < 3000; ++i) {
    std::string pose = random_key();
    const std::string mine = "m" + std::to_string(i);
    const std::string other = "o" + std::to_string(i);
    emotes[pose] = {mine, other};
    source.emotes.push_back({pose, mine, other});
  }
  PoseMap poses;
  for (int i = 0; i < 6000; ++i) {
    const std::string token = random_key();
    const std::string pose = random_key();
    poses[token] = pose;
    source.poses.emplace_back(token, pose);
  }
  // Marked, so the bytes above 0x7F read back as they are.
  for (auto& [token, pose] : source.poses) {
    // Without the mark such bytes would be read as windows-1252, as the round trip test shows for
    // an unmarked key.
    token = "\xEF\xBB\xBF" + token;
    pose = "\xEF\xBB\xBF" + pose;
  }
  for (auto& emote : source.emotes)
    emote.pose = "\xEF\xBB\xBF" + emote.pose;
  // Keys that are not valid UTF-8 decode to other text: compare against
  // what the table decoded, through the same decoder.
  const auto decoded = [](const std::string& text) {
    // The decoder also removes the mark, so the expected keys are the texts that the table
    // exposes.
    return decode_whatwg(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  // Filled in the order of the source after decoding. Two different byte strings can decode to the
  // same text once invalid bytes are replaced, and then the later row has to win here as it does
  // in the table.
  PoseMap expected_poses;
  for (const auto& [token, pose] : source.poses)
    expected_poses[decoded(token)] = decoded(pose);
  EmoteMap expected_emotes;
  for (const auto& emote : source.emotes)
    expected_emotes[decoded(emote.pose)] = {emote.my_emote, emote.other_emote};

  auto table = read_table(encode(source));
  ASSERT_TRUE(table.has_value()) << table.error().to_string();
  // These checks end the test on a mismatch, since the loop below judges the links against the
  // same expected emotes.
  ASSERT_EQ(pose_pairs(*table), pairs(expected_poses));
  ASSERT_EQ(emote_pairs(*table), pairs(expected_emotes));
  std::size_t linked = 0;
  for (std::size_t i = 0; i < table->chat_pose_hash_size(); ++i) {
    const ChatPose pair = table->pose_at(i);
    // Repeated tokens are merged, so looking up the token at an index must lead back to that
    // index.
    EXPECT_EQ(table->find_pose(pair.token), i);
    // The ordered map decides independently whether the pose has texts, so a link that is missing
    // and one that should not exist are both caught.
    const auto it = expected_emotes.find(std::string(pair.pose));
    const auto emote = table->emote_of_pose(i);
    ASSERT_EQ(emote.has_value(), it != expected_emotes.end()) << pair.pose;
    if (!emote) continue;
    ++linked;
    EXPECT_EQ(table->emote_at(*emote).pose, pair.pose);
  }
  // Enough tokens name a pose that both outcomes are tried.
  EXPECT_GT(linked, 100u);
  // Together with the line above this guards the test data: if all tokens or hardly any were
  // linked, the loop would have tried only one outcome.
  EXPECT_LT(linked, table->chat_pose_hash_size());
}

// --- encode_chat_pose_table -------------------------------------------------

TEST(EncodeChatPoseTableTest, WritesTheLayout) {
  // Compared with the literal bytes, so the writer must also set padding and the fields that are
  // not interpreted to zero.
  EXPECT_EQ(encode({7, {{"wave", "greet"}}, {}}), kWaveGreet);
  EXPECT_EQ(encode({}), Bytes8(12, 0x00));
  // The description agrees with the literal bytes: the empty table, and
  // "wave" and "greet" taking 8 bytes each with their padding.
  namespace layout = chat_pose_layout;
  EXPECT_EQ(layout::kEmptyTableSize, 12u);
  // A string takes a 2-byte length plus its text, rounded up to a multiple of four: 2 + 4 = 6
  // becomes 8, 2 + 6 = 8 stays as it is, and an empty string takes 4.
  EXPECT_EQ(layout::padded_string_size(4), 8u);
  EXPECT_EQ(layout::padded_string_size(5), 8u);
  EXPECT_EQ(layout::padded_string_size(6), 8u);
  EXPECT_EQ(layout::padded_string_size(0), 4u);
  EXPECT_EQ(layout::kEmptyTableSize + 2 * 8, kWaveGreet.size());
  EXPECT_EQ(layout::kMaxCount, 65535u);
  EXPECT_EQ(layout::kMaxStringSize, 65535u);
}

TEST(EncodeChatPoseTableTest, RoundTrip) {
  // The longest text a 16-bit length can describe, so the limit itself has to survive the round
  // trip.
  const std::string long_text(65535, 'x');
  // The tokens and poses have 0, 1, 2, 3 and 4 bytes among others, so every padding length occurs:
  // 2, 1, 0, 3 and again 2 bytes.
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
  auto table = read_table(bytes);
  ASSERT_TRUE(table.has_value()) << table.error().to_string();
  EXPECT_EQ(table->id(), 0x0E000007u);
  EXPECT_EQ(pose_pairs(*table), pairs(PoseMap{{"wave", "greet"},
                                              {"", "empty token"},
                                              {"a", "ab"},
                                              {"abc", "abcd"},
                                              {"long", long_text}}));
  // The key was written as C3 A9 without a mark. Each byte is read as one windows-1252 character
  // and becomes two UTF-8 bytes, so a source key does not always come back unchanged.
  EXPECT_EQ(emote_pairs(*table),
            pairs(EmoteMap{{"greet", {"You wave.", "%s waves at you."}},
                           {"empty", {"", ""}},
                           // The key has no mark, so its bytes read as windows-1252.
                           {"caf\xC3\x83\xC2\xA9", {"caf\xC3\xA9", std::string("z\0z", 3)}}}));
}

TEST(EncodeChatPoseTableTest, RejectsWhatA16BitFieldCannotHold) {
  // One byte above the limit. Cut to 16 bits this length would be stored as 0, so the writer has
  // to refuse it, and the message must name the size.
  const std::string too_long(65536, 'x');
  auto long_string = encode_chat_pose_table({0, {}, {{"p", "m", too_long}}});
  ASSERT_FALSE(long_string.has_value());
  EXPECT_NE(long_string.error().find("65536"), std::string::npos) << long_string.error();

  ChatPoseTableSource many;
  many.poses.assign(65536, {"t", "p"});
  auto too_many = encode_chat_pose_table(many);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_NE(too_many.error().find("65536"), std::string::npos) << too_many.error();

  // With one pose less the count is 65535, the largest that fits, and all of these rows may even
  // share one token, because the writer does not merge them.
  many.poses.pop_back();
  EXPECT_TRUE(encode_chat_pose_table(many).has_value());
}

} // namespace
} // namespace quellmark_dat
