#pragma once

#include "quellmark_dat/bin_read_error.hpp"
#include "quellmark_dat/bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

namespace quellmark_dat {

namespace detail {
struct ChatPoseStorage; // the library's own
} // namespace detail

// File id of the chat pose table.
inline constexpr std::uint32_t kChatPoseTableFileId = 0x0E000007;
// Namespace that holds the chat pose table.
inline constexpr std::string_view kChatPoseTableNamespace = "zuz/portal";

// The emote texts of one pose, decoded; views into the table.
struct ChatEmoteData {
  std::string_view my_emote;    // what the emoting player sees
  std::string_view other_emote; // what everyone else sees

  // Equal texts.
  friend bool operator==(const ChatEmoteData&, const ChatEmoteData&) = default;
};

// One pair of `chat_pose_hash`; views into the table.
struct ChatPose {
  std::string_view token; // the chat token
  std::string_view pose;  // the pose it names
};

// One pair of `chat_emote_hash`; views into the table.
struct ChatEmote {
  std::string_view pose; // the pose name
  ChatEmoteData texts;   // its emote texts
};

// The decoded chat pose table: `chat_pose_hash` (chat token -> pose name)
// and `chat_emote_hash` (pose name -> emote texts), each held in ascending
// byte order of its keys with one pair per key (the last one stored wins).
//
// The table owns its texts: a text whose decoded form is its stored bytes
// (or those bytes after a UTF-8 mark) is a view into the resource, every
// other text is decoded once into storage of the table's own. Views stay
// valid while the table, or whoever it was moved into, lives.
class ChatPoseTable {
public:
  // An empty table with id 0.
  ChatPoseTable() noexcept;
  ChatPoseTable(ChatPoseTable&&) noexcept;            // takes the texts over
  ChatPoseTable& operator=(ChatPoseTable&&) noexcept; // takes the texts over
  ~ChatPoseTable();                                   // releases the texts

  // Decodes the table at the start of `resource` and keeps the resource;
  // bytes after the table are ignored. Running out of memory is the I/O
  // error ENOMEM, not an exception.
  static std::expected<ChatPoseTable, BinReadError> read(Bytes resource);

  // The table's own id, as stored.
  std::uint32_t id() const noexcept;

  // Number of `chat_pose_hash` pairs.
  std::size_t chat_pose_hash_size() const noexcept;
  // The pair at `index` in ascending token order; index < chat_pose_hash_size().
  ChatPose pose_at(std::size_t index) const noexcept;
  // Index of the pair whose token is exactly `token`.
  std::optional<std::size_t> find_pose(std::string_view token) const noexcept;

  // Number of `chat_emote_hash` pairs.
  std::size_t chat_emote_hash_size() const noexcept;
  // The pair at `index` in ascending pose order; index < chat_emote_hash_size().
  ChatEmote emote_at(std::size_t index) const noexcept;
  // Index of the pair whose pose is exactly `pose`.
  std::optional<std::size_t> find_emote(std::string_view pose) const noexcept;

  // Index in `chat_emote_hash` of the pose that the pose pair at `index`
  // names, found once while reading; nothing when the table has no texts
  // for it. index < chat_pose_hash_size().
  std::optional<std::size_t> emote_of_pose(std::size_t index) const noexcept;

  // A hint for a walk in order that the pose pair at `index`, its emote
  // pair, its token, its pose and its other_emote text will be read soon:
  // starts bringing them into the cache, and the first links of the rows
  // after it. The texts lie scattered through the table, so a walk in order
  // that reads them one by one waits on memory at nearly every text.
  // index < chat_pose_hash_size().
  void prefetch_pose(std::size_t index) const noexcept;

private:
  std::unique_ptr<detail::ChatPoseStorage> storage_;
};

} // namespace quellmark_dat
