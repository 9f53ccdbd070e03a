#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace quellmark_dat {

// Input of the encoder, in the order it is written; repeated keys are
// written as given. Texts are written as their raw bytes: the reader decodes
// unmarked bytes as windows-1252, so non-ASCII UTF-8 text needs a leading
// EF BB BF to read back unchanged.
struct ChatPoseTableSource {
  struct Emote {
    std::string pose;
    std::string my_emote;
    std::string other_emote;
  };
  std::uint32_t id = 0;
  std::vector<std::pair<std::string, std::string>> poses; // token -> pose
  std::vector<Emote> emotes;
};

// Encodes the table: 16-bit counts, 16-bit length-prefixed strings padded
// with zeros to 4-byte boundaries. Fails when a count or a string length
// exceeds 65535.
std::expected<std::vector<std::uint8_t>, std::string>
encode_chat_pose_table(const ChatPoseTableSource& table);

} // namespace quellmark_dat
