#include "quellmark_dat/file_type/chat_pose_table_raw.hpp"

#include "quellmark_dat/file_type/chat_pose_table_layout.hpp"

#include <array>
#include <type_traits>

namespace quellmark_dat {

namespace {

namespace layout = chat_pose_layout;
using Text = std::expected<std::string_view, BinReadError>;

// One little-endian integer of the layout's width.
template <class T> std::expected<T, BinReadError> read_int(RecordReader& reader) {
  if constexpr (std::is_same_v<T, std::uint16_t>) {
    return reader.read_u16();
  } else {
    static_assert(std::is_same_v<T, std::uint32_t>);
    return reader.read_u32();
  }
}

// Every string of the table: a length prefix, then padding to the next
// alignment boundary counted from the start of the resource. The padding
// after the last string may be cut off by the end of the resource.
Text read_padded_string(RecordReader& reader) {
  const std::uint64_t start = reader.position();
  auto length = read_int<layout::Length>(reader);
  if (!length) return std::unexpected(std::move(length.error()));
  auto bytes = reader.read_bytes(*length);
  if (!bytes) {
    reader.set_position(start);
    return std::unexpected(std::move(bytes.error()));
  }
  reader.align_to(layout::kAlignment);
  return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// A count, then a field that must be present but means nothing here.
std::expected<layout::Count, BinReadError> read_count(RecordReader& reader) {
  auto count = read_int<layout::Count>(reader);
  if (!count) return count;
  if (auto skipped = reader.skip(layout::kIgnoredSize); !skipped) {
    return std::unexpected(std::move(skipped.error()));
  }
  return count;
}

// The strings of one row when all of them lie within the bytes, moving the
// reader past them; false, with the reader untouched, otherwise. A table
// holds hundreds of thousands of strings: this path builds no error values.
template <std::size_t N>
bool read_whole_row(RecordReader& reader, std::array<std::string_view, N>& row) noexcept {
  static_assert(std::is_same_v<layout::Length, std::uint16_t>);
  const std::span<const std::uint8_t> bytes = reader.bytes();
  const std::uint8_t* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::uint64_t position = reader.position();
  for (std::size_t i = 0; i < N; ++i) {
    if (position > size || size - position < layout::kLengthSize) return false;
    const std::size_t length = data[position] | (std::size_t{data[position + 1]} << 8);
    position += layout::kLengthSize;
    if (size - position < length) return false;
    row[i] = {reinterpret_cast<const char*>(data + position), length};
    position = layout::aligned(position + length);
  }
  reader.set_position(position);
  return true;
}

// The strings of one row read one by one, which tells what is missing
// where; the emote texts carry their own frame. Only a row that
// read_whole_row() refused comes here.
template <std::size_t N>
[[gnu::noinline]] std::expected<void, BinReadError>
read_row_by_string(RecordReader& reader, const layout::Section<N>& section,
                   std::array<std::string_view, N>& row) {
  for (std::size_t i = 0; i < N; ++i) {
    auto text = read_padded_string(reader);
    if (!text) {
      if (i > 0 && !section.value_record.empty()) {
        text.error().with_field(section.strings[i], section.value_record);
      }
      return std::unexpected(std::move(text.error()));
    }
    row[i] = *text;
  }
  return {};
}

// The strings of one row.
template <std::size_t N>
std::expected<void, BinReadError> read_row(RecordReader& reader, const layout::Section<N>& section,
                                           std::array<std::string_view, N>& row) {
  if (read_whole_row(reader, row)) return {};
  return read_row_by_string(reader, section, row);
}

std::expected<void, BinReadError> read_chat_pose_hash(RecordReader& reader,
                                                      RawChatPoseVisitor& visitor) {
  auto count = read_count(reader);
  if (!count) return std::unexpected(std::move(count.error()));
  visitor.chat_pose_hash_size(*count);
  std::array<std::string_view, 2> row;
  for (layout::Count i = 0; i < *count; ++i) {
    if (auto read = read_row(reader, layout::kPoses, row); !read) {
      return std::unexpected(std::move(read.error()));
    }
    visitor.pose(row[0], row[1]);
  }
  return {};
}

std::expected<void, BinReadError> read_chat_emote_hash(RecordReader& reader,
                                                       RawChatPoseVisitor& visitor) {
  auto count = read_count(reader);
  if (!count) return std::unexpected(std::move(count.error()));
  visitor.chat_emote_hash_size(*count);
  std::array<std::string_view, 3> row;
  for (layout::Count i = 0; i < *count; ++i) {
    if (auto read = read_row(reader, layout::kEmotes, row); !read) {
      return std::unexpected(std::move(read.error()));
    }
    visitor.emote(row[0], row[1], row[2]);
  }
  return {};
}

std::expected<std::uint32_t, BinReadError> read_fields(RecordReader& reader,
                                                       RawChatPoseVisitor& visitor) {
  auto id = with_field(read_int<layout::Id>(reader), layout::kIdField, layout::kRecord);
  if (!id) return id;
  if (auto poses =
          with_field(read_chat_pose_hash(reader, visitor), layout::kPoses.field, layout::kRecord);
      !poses) {
    return std::unexpected(std::move(poses.error()));
  }
  if (auto emotes =
          with_field(read_chat_emote_hash(reader, visitor), layout::kEmotes.field, layout::kRecord);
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
