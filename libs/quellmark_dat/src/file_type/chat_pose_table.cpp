#include "quellmark_dat/file_type/chat_pose_table.hpp"

#include "quellmark_dat/utils.hpp"

namespace quellmark_dat {

namespace {

// Every string of the table: a 16-bit length prefix, then padding to the next
// multiple of 4 counted from the start of the resource. The padding after the
// last string may be cut off by the end of the resource.
std::expected<std::string, BinReadError> read_padded_string(RecordReader& reader) {
  auto text = read_pstring(reader, 2);
  if (text) reader.align_to(4);
  return text;
}

// A count, then a 16-bit field that must be present but means nothing here.
std::expected<std::uint16_t, BinReadError> read_count(RecordReader& reader) {
  auto count = reader.read_u16();
  if (!count) return count;
  if (auto skipped = reader.skip(2); !skipped) return std::unexpected(std::move(skipped.error()));
  return count;
}

using PoseHash = std::unordered_map<std::string, std::string>;
using EmoteHash = std::unordered_map<std::string, ChatEmoteData>;

std::expected<PoseHash, BinReadError> read_chat_pose_hash(RecordReader& reader) {
  auto count = read_count(reader);
  if (!count) return std::unexpected(std::move(count.error()));
  PoseHash map;
  map.reserve(*count);
  for (std::uint16_t i = 0; i < *count; ++i) {
    auto key = read_padded_string(reader);
    if (!key) return std::unexpected(std::move(key.error()));
    auto value = read_padded_string(reader);
    if (!value) return std::unexpected(std::move(value.error()));
    map.insert_or_assign(std::move(*key), std::move(*value));
  }
  return map;
}

std::expected<ChatEmoteData, BinReadError> read_chat_emote_data(RecordReader& reader) {
  auto my_emote = with_field(read_padded_string(reader), "my_emote", "ChatEmoteData");
  if (!my_emote) return std::unexpected(std::move(my_emote.error()));
  auto other_emote = with_field(read_padded_string(reader), "other_emote", "ChatEmoteData");
  if (!other_emote) return std::unexpected(std::move(other_emote.error()));
  return ChatEmoteData{std::move(*my_emote), std::move(*other_emote)};
}

std::expected<EmoteHash, BinReadError> read_chat_emote_hash(RecordReader& reader) {
  auto count = read_count(reader);
  if (!count) return std::unexpected(std::move(count.error()));
  EmoteHash map;
  map.reserve(*count);
  for (std::uint16_t i = 0; i < *count; ++i) {
    auto key = read_padded_string(reader);
    if (!key) return std::unexpected(std::move(key.error()));
    auto data = read_chat_emote_data(reader);
    if (!data) return std::unexpected(std::move(data.error()));
    map.insert_or_assign(std::move(*key), std::move(*data));
  }
  return map;
}

std::expected<ChatPoseTable, BinReadError> read_fields(RecordReader& reader) {
  ChatPoseTable table;
  auto id = with_field(reader.read_u32(), "id", "ChatPoseTable");
  if (!id) return std::unexpected(std::move(id.error()));
  table.id = *id;
  auto poses = with_field(read_chat_pose_hash(reader), "chat_pose_hash", "ChatPoseTable");
  if (!poses) return std::unexpected(std::move(poses.error()));
  table.chat_pose_hash = std::move(*poses);
  auto emotes = with_field(read_chat_emote_hash(reader), "chat_emote_hash", "ChatPoseTable");
  if (!emotes) return std::unexpected(std::move(emotes.error()));
  table.chat_emote_hash = std::move(*emotes);
  return table;
}

} // namespace

std::expected<ChatPoseTable, BinReadError> ChatPoseTable::read(RecordReader& reader) {
  const std::uint64_t start = reader.position();
  auto table = read_fields(reader);
  if (!table) reader.set_position(start);
  return table;
}

} // namespace quellmark_dat
