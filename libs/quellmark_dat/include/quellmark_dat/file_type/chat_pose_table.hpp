#pragma once

#include "quellmark_dat/record_reader.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>

namespace quellmark_dat {

inline constexpr std::uint32_t kChatPoseTableFileId = 0x0E000007;
inline constexpr std::string_view kChatPoseTableNamespace = "zuz/portal";

struct ChatEmoteData {
  std::string my_emote;
  std::string other_emote;

  friend bool operator==(const ChatEmoteData&, const ChatEmoteData&) = default;
};

struct ChatPoseTable {
  std::uint32_t id = 0;
  std::unordered_map<std::string, std::string> chat_pose_hash;
  std::unordered_map<std::string, ChatEmoteData> chat_emote_hash;

  // Decodes a table at the reader's position; on failure the position is
  // put back where the table began.
  static std::expected<ChatPoseTable, BinReadError> read(RecordReader& reader);
};

} // namespace quellmark_dat
