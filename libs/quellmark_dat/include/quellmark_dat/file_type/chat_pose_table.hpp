#pragma once

#include "quellmark_dat/bin_read_error.hpp"
#include "quellmark_dat/bytes.hpp"
#include "quellmark_dat/file_type/flat_text_map.hpp"
#include "quellmark_dat/file_type/text_arena.hpp"

#include <cstdint>
#include <expected>
#include <string_view>

namespace quellmark_dat {

// File id of the chat pose table.
inline constexpr std::uint32_t kChatPoseTableFileId = 0x0E000007;
// Namespace that holds the chat pose table.
inline constexpr std::string_view kChatPoseTableNamespace = "zuz/portal";

// The emote texts of one pose, decoded; views into the table's buffers.
struct ChatEmoteData {
  std::string_view my_emote;    // what the emoting player sees
  std::string_view other_emote; // what everyone else sees

  // Equal texts.
  friend bool operator==(const ChatEmoteData&, const ChatEmoteData&) = default;
};

// The decoded chat pose table. It owns its texts: a text whose decoded form
// is its stored bytes (or those bytes after a UTF-8 mark) is a view into the
// resource, every other text is decoded once into the table's arena. Views
// stay valid while the table, or whoever it was moved into, lives.
class ChatPoseTable {
public:
  std::uint32_t id = 0;                         // the table's own id
  FlatTextMap<std::string_view> chat_pose_hash; // chat token -> pose name
  FlatTextMap<ChatEmoteData> chat_emote_hash;   // pose name -> emote texts

  // Decodes the table at the start of `resource` and keeps the resource;
  // bytes after the table are ignored.
  static std::expected<ChatPoseTable, BinReadError> read(Bytes resource);

private:
  Bytes resource_;
  TextArena arena_;
};

} // namespace quellmark_dat
