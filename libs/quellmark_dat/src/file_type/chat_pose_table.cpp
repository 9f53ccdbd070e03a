#include "quellmark_dat/file_type/chat_pose_table.hpp"

#include "decoded_text.hpp"
#include "file_type/flat_text_map.hpp"
#include "file_type/text_arena.hpp"
#include "quellmark_dat/file_type/chat_pose_table_raw.hpp"
#include "quellmark_dat/record_reader.hpp"

#include <cerrno>
#include <new>
#include <span>

namespace quellmark_dat {

struct detail::ChatPoseStorage {
  // Position in `emotes` of each pair of `poses`, or kNoEmote.
  static constexpr std::uint32_t kNoEmote = ~std::uint32_t{0};

  std::uint32_t id = 0;
  detail::FlatTextMap<std::string_view> poses; // chat token -> pose name
  detail::FlatTextMap<ChatEmoteData> emotes;   // pose name -> emote texts
  Bytes emote_of;                              // one std::uint32_t per pair of `poses`
  Bytes resource;                              // the stored bytes the views point into
  detail::TextArena arena;                     // the texts that had to be rewritten

  const std::uint32_t* emote_index() const noexcept {
    return reinterpret_cast<const std::uint32_t*>(emote_of.data());
  }
};

namespace {

using Storage = detail::ChatPoseStorage;

// Fills the table's maps from the stored strings.
class TableBuilder final : public RawChatPoseVisitor {
public:
  explicit TableBuilder(Storage& storage) : storage_(storage) {}

  void pose_count(std::uint16_t count) override {
    storage_.poses = detail::FlatTextMap<std::string_view>(count);
  }
  void pose(std::string_view token, std::string_view pose) override {
    storage_.poses.insert(decode(token), decode(pose));
  }
  void emote_count(std::uint16_t count) override {
    storage_.emotes = detail::FlatTextMap<ChatEmoteData>(count);
  }
  void emote(std::string_view pose, std::string_view my_emote,
             std::string_view other_emote) override {
    storage_.emotes.insert(decode(pose), {decode(my_emote), decode(other_emote)});
  }

private:
  std::string_view decode(std::string_view stored) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(stored.data()),
                                              stored.size());
    if (auto view = detail::decoded_view(bytes)) return *view;
    char* const start = storage_.arena.allocate(detail::decoded_size_bound(bytes.size()));
    const auto used = static_cast<std::size_t>(detail::decode_whatwg_to(bytes, start) - start);
    storage_.arena.shrink_last(start, used);
    return {start, used};
  }

  Storage& storage_;
};

// Resolves every token's pose once, so lookups by token need no second search.
void link_poses(Storage& storage) {
  storage.emote_of = Bytes::uninitialized(storage.poses.size() * sizeof(std::uint32_t));
  if (!storage.emote_of.ok()) throw std::bad_alloc();
  auto* const out = reinterpret_cast<std::uint32_t*>(storage.emote_of.data());
  for (std::size_t i = 0; i < storage.poses.size(); ++i) {
    const auto* const emote = storage.emotes.find_entry(storage.poses[i].value);
    out[i] = emote != nullptr ? static_cast<std::uint32_t>(emote - storage.emotes.begin())
                              : Storage::kNoEmote;
  }
}

std::expected<ChatPoseTable, BinReadError> out_of_memory() {
  return std::unexpected(BinReadError::io(IoError::from_errno(ENOMEM)));
}

} // namespace

ChatPoseTable::ChatPoseTable() noexcept = default;
ChatPoseTable::ChatPoseTable(ChatPoseTable&&) noexcept = default;
ChatPoseTable& ChatPoseTable::operator=(ChatPoseTable&&) noexcept = default;
ChatPoseTable::~ChatPoseTable() = default;

std::expected<ChatPoseTable, BinReadError> ChatPoseTable::read(Bytes resource) {
  try {
    ChatPoseTable table;
    table.storage_ = std::make_unique<detail::ChatPoseStorage>();
    detail::ChatPoseStorage& storage = *table.storage_;
    TableBuilder builder(storage);
    RecordReader reader(resource.span());
    auto id = read_raw_chat_pose_table(reader, builder);
    if (!id) return std::unexpected(std::move(id.error()));
    storage.id = *id;
    storage.poses.sort();
    storage.emotes.sort();
    link_poses(storage);
    storage.resource = std::move(resource);
    return table;
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

std::uint32_t ChatPoseTable::id() const noexcept {
  return storage_ ? storage_->id : 0;
}

std::size_t ChatPoseTable::pose_count() const noexcept {
  return storage_ ? storage_->poses.size() : 0;
}

ChatPose ChatPoseTable::pose_at(std::size_t index) const noexcept {
  const auto& entry = storage_->poses[index];
  return {entry.key(), entry.value};
}

std::optional<std::size_t> ChatPoseTable::find_pose(std::string_view token) const noexcept {
  if (!storage_) return std::nullopt;
  const auto* const entry = storage_->poses.find_entry(token);
  if (entry == nullptr) return std::nullopt;
  return static_cast<std::size_t>(entry - storage_->poses.begin());
}

std::size_t ChatPoseTable::emote_count() const noexcept {
  return storage_ ? storage_->emotes.size() : 0;
}

ChatEmote ChatPoseTable::emote_at(std::size_t index) const noexcept {
  const auto& entry = storage_->emotes[index];
  return {entry.key(), entry.value};
}

std::optional<std::size_t> ChatPoseTable::find_emote(std::string_view pose) const noexcept {
  if (!storage_) return std::nullopt;
  const auto* const entry = storage_->emotes.find_entry(pose);
  if (entry == nullptr) return std::nullopt;
  return static_cast<std::size_t>(entry - storage_->emotes.begin());
}

std::optional<std::size_t> ChatPoseTable::emote_of_pose(std::size_t index) const noexcept {
  const std::uint32_t emote = storage_->emote_index()[index];
  if (emote == detail::ChatPoseStorage::kNoEmote) return std::nullopt;
  return emote;
}

} // namespace quellmark_dat
