#pragma once

// The byte layout of the chat pose table, described once. The reader, the
// writer and the tools' limit checks all take their widths, padding and
// limits from here.
//
//   id                      u32
//   chat_pose_hash section  count u16, ignored u16, count x (token, pose)
//   chat_emote_hash section count u16, ignored u16, count x (pose, my_emote, other_emote)
//
// Every string is a u16 length, its bytes, then padding to the next multiple
// of kAlignment counted from the first byte of the resource. All integers
// are little-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace quellmark_dat::chat_pose_layout {

using Id = std::uint32_t;     // the table's own id
using Count = std::uint16_t;  // rows of a section
using Length = std::uint16_t; // bytes of a string

inline constexpr std::size_t kIdSize = sizeof(Id);
inline constexpr std::size_t kCountSize = sizeof(Count);
// After each count: a 16-bit field that must be present but means nothing.
inline constexpr std::size_t kIgnoredSize = 2;
inline constexpr std::size_t kSectionHeaderSize = kCountSize + kIgnoredSize;
inline constexpr std::size_t kLengthSize = sizeof(Length);
inline constexpr std::size_t kAlignment = 4;

// The most rows a section holds and the longest string, in bytes.
inline constexpr std::size_t kMaxCount = std::numeric_limits<Count>::max();
inline constexpr std::size_t kMaxStringSize = std::numeric_limits<Length>::max();

// A table with two empty sections.
inline constexpr std::size_t kEmptyTableSize = kIdSize + 2 * kSectionHeaderSize;

// The section headers need no padding: the first follows the id, the second
// a padded string.
static_assert(kIdSize % kAlignment == 0 && kSectionHeaderSize % kAlignment == 0);

// `offset` moved up to the next multiple of kAlignment.
constexpr std::size_t aligned(std::size_t offset) noexcept {
  return (offset + kAlignment - 1) / kAlignment * kAlignment;
}

// Bytes a string of `length` bytes takes when it starts on an aligned offset.
constexpr std::size_t padded_string_size(std::size_t length) noexcept {
  return aligned(kLengthSize + length);
}

// One section: the field of ChatPoseTable it fills, what its rows are
// called in messages, the names of each row's strings in stored order, and
// the record the strings after the key belong to ("" when they have none of
// their own).
template <std::size_t N> struct Section {
  std::string_view field;                  // "chat_pose_hash"
  std::string_view row;                    // "chat pose"
  std::array<std::string_view, N> strings; // key first
  std::string_view value_record;           // "ChatEmoteData"
};

inline constexpr std::string_view kRecord = "ChatPoseTable";
inline constexpr std::string_view kIdField = "id";

inline constexpr Section<2> kPoses{"chat_pose_hash", "chat pose", {"token", "pose"}, ""};
inline constexpr Section<3> kEmotes{
    "chat_emote_hash", "chat emote", {"pose", "my_emote", "other_emote"}, "ChatEmoteData"};

} // namespace quellmark_dat::chat_pose_layout
