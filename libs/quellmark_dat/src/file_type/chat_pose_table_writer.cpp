#include "quellmark_dat/file_type/chat_pose_table_writer.hpp"

#include <fmt/format.h>
#include <limits>
#include <string_view>

namespace quellmark_dat {

namespace {

constexpr std::size_t kMax16 = std::numeric_limits<std::uint16_t>::max();

void put_u16(std::vector<std::uint8_t>& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
  }
}

void put_count(std::vector<std::uint8_t>& out, std::size_t count) {
  put_u16(out, count);
  put_u16(out, 0); // uninterpreted field after each count
}

// `record`, `index` and `field` name the string in the failure message.
std::expected<void, std::string> put_string(std::vector<std::uint8_t>& out, std::string_view text,
                                            std::string_view record, std::size_t index,
                                            std::string_view field) {
  if (text.size() > kMax16) {
    return std::unexpected(fmt::format("{} of {} {} is {} bytes long, at most {} fit", field,
                                       record, index, text.size(), kMax16));
  }
  put_u16(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
  out.resize((out.size() + 3) / 4 * 4, 0);
  return {};
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string>
encode_chat_pose_table(const ChatPoseTableSource& table) {
  if (table.poses.size() > kMax16) {
    return std::unexpected(
        fmt::format("{} chat poses given, at most {} fit", table.poses.size(), kMax16));
  }
  if (table.emotes.size() > kMax16) {
    return std::unexpected(
        fmt::format("{} chat emotes given, at most {} fit", table.emotes.size(), kMax16));
  }
  // Every string starts on a multiple of 4, so its padded size is known.
  auto padded = [](const std::string& text) { return (2 + text.size() + 3) / 4 * 4; };
  std::size_t size = 12;
  for (const auto& [token, pose] : table.poses) {
    size += padded(token) + padded(pose);
  }
  for (const auto& e : table.emotes) {
    size += padded(e.pose) + padded(e.my_emote) + padded(e.other_emote);
  }
  std::vector<std::uint8_t> out;
  out.reserve(size);
  put_u32(out, table.id);
  put_count(out, table.poses.size());
  for (std::size_t i = 0; i < table.poses.size(); ++i) {
    const auto& [token, pose] = table.poses[i];
    if (auto ok = put_string(out, token, "chat pose", i, "token"); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = put_string(out, pose, "chat pose", i, "pose"); !ok) {
      return std::unexpected(ok.error());
    }
  }
  put_count(out, table.emotes.size());
  for (std::size_t i = 0; i < table.emotes.size(); ++i) {
    const auto& emote = table.emotes[i];
    if (auto ok = put_string(out, emote.pose, "chat emote", i, "pose"); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = put_string(out, emote.my_emote, "chat emote", i, "my_emote"); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = put_string(out, emote.other_emote, "chat emote", i, "other_emote"); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return out;
}

} // namespace quellmark_dat
