#pragma once

#include "quellmark_dat/record_reader.hpp"

#include <cstdint>
#include <expected>
#include <string_view>

namespace quellmark_dat {

// Receives the strings of a chat pose table as stored, before any text
// decoding, in stored order. Every view points into the bytes being read.
class RawChatPoseVisitor {
public:
  // The number of token -> pose pairs that follow.
  virtual void chat_pose_hash_size(std::uint16_t count) = 0;
  // One stored token -> pose pair.
  virtual void pose(std::string_view token, std::string_view pose) = 0;
  // The number of pose -> emote triples that follow.
  virtual void chat_emote_hash_size(std::uint16_t count) = 0;
  // One stored pose -> (my_emote, other_emote) triple.
  virtual void emote(std::string_view pose, std::string_view my_emote,
                     std::string_view other_emote) = 0;

protected:
  ~RawChatPoseVisitor() = default;
};

// Reads a chat pose table at the reader's position, handing its strings to
// `visitor`, and yields the table's id. On failure the position is put back
// where the table began; the visitor may have seen the rows before the fault.
std::expected<std::uint32_t, BinReadError> read_raw_chat_pose_table(RecordReader& reader,
                                                                    RawChatPoseVisitor& visitor);

} // namespace quellmark_dat
