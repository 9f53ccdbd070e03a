#include "quellmark_dat/file_type/chat_pose_table.hpp"

#include "quellmark_dat/file_type/chat_pose_table_raw.hpp"
#include "quellmark_dat/record_reader.hpp"
#include "quellmark_dat/text_decode.hpp"

#include <span>

namespace quellmark_dat {

namespace {

// Fills the table's maps from the stored strings.
class TableBuilder final : public RawChatPoseVisitor {
public:
  TableBuilder(ChatPoseTable& table, TextArena& arena) : table_(table), arena_(arena) {}

  void pose_count(std::uint16_t count) override {
    table_.chat_pose_hash = FlatTextMap<std::string_view>(count);
  }
  void pose(std::string_view token, std::string_view pose) override {
    table_.chat_pose_hash.insert(decode(token), decode(pose));
  }
  void emote_count(std::uint16_t count) override {
    table_.chat_emote_hash = FlatTextMap<ChatEmoteData>(count);
  }
  void emote(std::string_view pose, std::string_view my_emote,
             std::string_view other_emote) override {
    table_.chat_emote_hash.insert(decode(pose), {decode(my_emote), decode(other_emote)});
  }

private:
  std::string_view decode(std::string_view stored) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(stored.data()),
                                              stored.size());
    if (auto view = decoded_view(bytes)) return *view;
    char* const start = arena_.allocate(decoded_size_bound(bytes.size()));
    const auto used = static_cast<std::size_t>(decode_whatwg_to(bytes, start) - start);
    arena_.shrink_last(start, used);
    return {start, used};
  }

  ChatPoseTable& table_;
  TextArena& arena_;
};

} // namespace

std::expected<ChatPoseTable, BinReadError> ChatPoseTable::read(Bytes resource) {
  ChatPoseTable table;
  TableBuilder builder(table, table.arena_);
  RecordReader reader(resource.span());
  auto id = read_raw_chat_pose_table(reader, builder);
  if (!id) return std::unexpected(std::move(id.error()));
  table.id = *id;
  table.chat_pose_hash.sort();
  table.chat_emote_hash.sort();
  table.resource_ = std::move(resource);
  return table;
}

} // namespace quellmark_dat
