#include "quellmark_dat/file_type/chat_pose_table_raw.hpp"

namespace quellmark_dat {

namespace {

using Text = std::expected<std::string_view, BinReadError>;

// Every string of the table: a 16-bit length prefix, then padding to the next
// multiple of 4 counted from the start of the resource. The padding after the
// last string may be cut off by the end of the resource.
Text read_padded_string(RecordReader& reader) {
  const std::uint64_t start = reader.position();
  auto length = reader.read_u16();
  if (!length) return std::unexpected(std::move(length.error()));
  auto bytes = reader.read_bytes(*length);
  if (!bytes) {
    reader.set_position(start);
    return std::unexpected(std::move(bytes.error()));
  }
  reader.align_to(4);
  return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// A count, then a 16-bit field that must be present but means nothing here.
std::expected<std::uint16_t, BinReadError> read_count(RecordReader& reader) {
  auto count = reader.read_u16();
  if (!count) return count;
  if (auto skipped = reader.skip(2); !skipped) return std::unexpected(std::move(skipped.error()));
  return count;
}

std::expected<void, BinReadError> read_chat_pose_hash(RecordReader& reader,
                                                      RawChatPoseVisitor& visitor) {
  auto count = read_count(reader);
  if (!count) return std::unexpected(std::move(count.error()));
  visitor.pose_count(*count);
  for (std::uint16_t i = 0; i < *count; ++i) {
    auto key = read_padded_string(reader);
    if (!key) return std::unexpected(std::move(key.error()));
    auto value = read_padded_string(reader);
    if (!value) return std::unexpected(std::move(value.error()));
    visitor.pose(*key, *value);
  }
  return {};
}

std::expected<void, BinReadError> read_chat_emote_hash(RecordReader& reader,
                                                       RawChatPoseVisitor& visitor) {
  auto count = read_count(reader);
  if (!count) return std::unexpected(std::move(count.error()));
  visitor.emote_count(*count);
  for (std::uint16_t i = 0; i < *count; ++i) {
    auto key = read_padded_string(reader);
    if (!key) return std::unexpected(std::move(key.error()));
    auto my_emote = with_field(read_padded_string(reader), "my_emote", "ChatEmoteData");
    if (!my_emote) return std::unexpected(std::move(my_emote.error()));
    auto other_emote = with_field(read_padded_string(reader), "other_emote", "ChatEmoteData");
    if (!other_emote) return std::unexpected(std::move(other_emote.error()));
    visitor.emote(*key, *my_emote, *other_emote);
  }
  return {};
}

std::expected<std::uint32_t, BinReadError> read_fields(RecordReader& reader,
                                                       RawChatPoseVisitor& visitor) {
  auto id = with_field(reader.read_u32(), "id", "ChatPoseTable");
  if (!id) return id;
  if (auto poses =
          with_field(read_chat_pose_hash(reader, visitor), "chat_pose_hash", "ChatPoseTable");
      !poses) {
    return std::unexpected(std::move(poses.error()));
  }
  if (auto emotes =
          with_field(read_chat_emote_hash(reader, visitor), "chat_emote_hash", "ChatPoseTable");
      !emotes) {
    return std::unexpected(std::move(emotes.error()));
  }
  return id;
}

} // namespace

std::expected<std::uint32_t, BinReadError> read_raw_chat_pose_table(RecordReader& reader,
                                                                    RawChatPoseVisitor& visitor) {
  const std::uint64_t start = reader.position();
  auto id = read_fields(reader, visitor);
  if (!id) reader.set_position(start);
  return id;
}

} // namespace quellmark_dat
