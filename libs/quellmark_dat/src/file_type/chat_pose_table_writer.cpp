/*
 * Encodes a chat pose table as bytes: the id, then the pose section and the emote section, each a
 * count, a zeroed field and its rows of length-prefixed, padded strings. Both counts are checked
 * before a byte is written, but string sizes only as each row is appended, so a failure can come
 * halfway and the partial output is dropped with the encoder's local vector. The row_of overloads
 * turn both row types into arrays of views, so one section writer serves both.
 */
#include "quellmark_dat/file_type/chat_pose_table_writer.hpp"

#include "quellmark_dat/file_type/chat_pose_table_layout.hpp"

#include <array>
#include <fmt/format.h>
#include <string_view>

namespace quellmark_dat {

namespace {

namespace layout = chat_pose_layout;

// `value` little-endian in `width` bytes.
void put_int(std::vector<std::uint8_t>& out, std::size_t value, std::size_t width) {
  // Lowest byte first: 0x1234 in a width of 2 becomes 0x34, then 0x12. Bits above the width are
  // dropped silently, so callers must bound the value beforehand.
  for (std::size_t i = 0; i < width; ++i) {
    out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
  }
}

// The zeros fill the field that the reader skips after each count.
void put_count(std::vector<std::uint8_t>& out, std::size_t count) {
  put_int(out, count, layout::kCountSize);
  put_int(out, 0, layout::kIgnoredSize);
}

template <std::size_t N>
std::expected<void, std::string> check_count(std::size_t count, const layout::Section<N>& section) {
  if (count <= layout::kMaxCount) return {};
  return std::unexpected(
      fmt::format("{} {}s given, at most {} fit", count, section.row, layout::kMaxCount));
}

// Writes one row's strings, each padded; `index` names the row in the
// failure message.
template <std::size_t N>
std::expected<void, std::string> put_row(std::vector<std::uint8_t>& out,
                                         const std::array<std::string_view, N>& row,
                                         const layout::Section<N>& section, std::size_t index) {
  for (std::size_t i = 0; i < N; ++i) {
    const std::string_view text = row[i];
    // Must come before the prefix is written: a longer length would be cut to its low bytes, and a
    // reader would lose its place in everything that follows.
    if (text.size() > layout::kMaxStringSize) {
      return std::unexpected(fmt::format("{} of {} {} is {} bytes long, at most {} fit",
                                         section.strings[i], section.row, index, text.size(),
                                         layout::kMaxStringSize));
    }
    put_int(out, text.size(), layout::kLengthSize);
    out.insert(out.end(), text.begin(), text.end());
    // Alignment is counted from the start of `out`, which equals the start of the resource only
    // because the encoder begins with an empty vector.
    out.resize(layout::aligned(out.size()), 0);
  }
  return {};
}

// The views borrow from the source table. Their order is the order on disk and has to match the
// names in the section's `strings`, which failure messages pick by the same index.
std::array<std::string_view, 2> row_of(const std::pair<std::string, std::string>& pose) {
  return {pose.first, pose.second};
}
std::array<std::string_view, 3> row_of(const ChatPoseTableSource::Emote& emote) {
  return {emote.pose, emote.my_emote, emote.other_emote};
}

template <class Rows, std::size_t N>
std::expected<void, std::string> put_section(std::vector<std::uint8_t>& out, const Rows& rows,
                                             const layout::Section<N>& section) {
  put_count(out, rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto ok = put_row(out, row_of(rows[i]), section, i); !ok) return ok;
  }
  return {};
}

// Every string starts on an aligned offset, so its padded size is known.
template <class Rows> std::size_t section_size(const Rows& rows) {
  std::size_t size = 0;
  for (const auto& row : rows) {
    for (const std::string_view text : row_of(row))
      size += layout::padded_string_size(text.size());
  }
  return size;
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string>
encode_chat_pose_table(const ChatPoseTableSource& table) {
  if (auto ok = check_count(table.poses.size(), layout::kPoses); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_count(table.emotes.size(), layout::kEmotes); !ok) {
    return std::unexpected(ok.error());
  }
  std::vector<std::uint8_t> out;
  out.reserve(layout::kEmptyTableSize + section_size(table.poses) + section_size(table.emotes));
  put_int(out, table.id, layout::kIdSize);
  if (auto ok = put_section(out, table.poses, layout::kPoses); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = put_section(out, table.emotes, layout::kEmotes); !ok) {
    return std::unexpected(ok.error());
  }
  return out;
}

} // namespace quellmark_dat
