#include "quellmark_dat/file_type/chat_pose_table.hpp"

#include "decoded_text.hpp"
#include "file_type/flat_text_map.hpp"
#include "file_type/text_arena.hpp"
#include "quellmark_dat/file_type/chat_pose_table_layout.hpp"
#include "quellmark_dat/file_type/chat_pose_table_raw.hpp"
#include "quellmark_dat/record_reader.hpp"

#include <array>
#include <cerrno>
#include <limits>
#include <new>
#include <span>

namespace quellmark_dat {

struct detail::ChatPoseStorage {
  // Positions in `emotes` fit 16 bits: a section holds at most 65,535 pairs,
  // so the largest position is 65,534.
  using Position = chat_pose_layout::Count;
  static_assert(chat_pose_layout::kMaxCount <= std::numeric_limits<Position>::max());
  // Position in `emotes` of each pair of `poses`, or kNoEmote.
  static constexpr Position kNoEmote = std::numeric_limits<Position>::max();

  std::uint32_t id = 0;
  detail::FlatTextMap<std::string_view> poses; // chat token -> pose name
  detail::FlatTextMap<ChatEmoteData> emotes;   // pose name -> emote texts
  Bytes emote_of;                              // one Position per pair of `poses`
  Bytes resource;                              // the stored bytes the views point into
  detail::TextArena arena;                     // the texts that had to be rewritten

  const Position* emote_index() const noexcept {
    return reinterpret_cast<const Position*>(emote_of.data());
  }
};

namespace {

using Storage = detail::ChatPoseStorage;

// Fills the table's maps from the stored strings.
class TableBuilder final : public RawChatPoseVisitor {
public:
  explicit TableBuilder(Storage& storage) : storage_(storage) {}

  void chat_pose_hash_size(std::uint16_t count) override {
    storage_.poses = detail::FlatTextMap<std::string_view>(count);
  }
  void pose(std::string_view token, std::string_view pose) override {
    storage_.poses.insert(decode(token), decode(pose));
  }
  void chat_emote_hash_size(std::uint16_t count) override {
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
    // Most texts are ASCII: told here, without a call.
    if (detail::is_ascii(bytes)) return stored;
    if (auto view = detail::decoded_view(bytes)) return *view;
    char* const start = storage_.arena.allocate(detail::decoded_size_bound(bytes.size()));
    const auto used = static_cast<std::size_t>(detail::decode_whatwg_to(bytes, start) - start);
    storage_.arena.shrink_last(start, used);
    return {start, used};
  }

  Storage& storage_;
};

// Resolves every token's pose once, while the table is read, so a lookup
// by token needs no second search. (A hash join was tried in place of the
// searches: on 65,535 tokens it cost more, in hashing texts that lie far
// apart.)
void link_poses(Storage& storage) {
  using Position = Storage::Position;
  const auto& poses = storage.poses;
  const auto& emotes = storage.emotes;
  const std::size_t size = poses.size();
  storage.emote_of = Bytes::uninitialized(size * sizeof(Position));
  if (!storage.emote_of.ok()) throw std::bad_alloc();
  auto* const out = reinterpret_cast<Position*>(storage.emote_of.data());
  // Each search is a chain of loads from all over the table: the pose
  // pair, its text, the emote slot, the emote pair, its key. Each pose goes
  // through the chain in stages kStep poses apart, each stage asking for
  // what the next one reads, so no stage waits on memory.
  constexpr std::size_t kStep = 8;
  constexpr std::size_t kStages = 4;
  // Found positions live from their search to their check.
  std::array<std::size_t, 4 * kStep> found;
  static_assert(found.size() > 2 * kStep);
  const auto slot = [&](std::size_t i) -> std::size_t& { return found[i % found.size()]; };
  for (std::size_t k = 0; k < size + kStages * kStep; ++k) {
    if (k < size) poses.prefetch_entry(k);
    if (const std::size_t i = k - kStep; k >= kStep && i < size) {
      __builtin_prefetch(poses[i].value.data());
    }
    if (const std::size_t i = k - 2 * kStep; k >= 2 * kStep && i < size) {
      slot(i) = emotes.locate(poses[i].value);
      if (slot(i) != emotes.npos) emotes.prefetch_entry(slot(i));
    }
    if (const std::size_t i = k - 3 * kStep; k >= 3 * kStep && i < size) {
      if (slot(i) != emotes.npos) __builtin_prefetch(emotes[slot(i)].key_data);
    }
    if (const std::size_t i = k - kStages * kStep; k >= kStages * kStep && i < size) {
      const std::size_t emote = slot(i);
      out[i] = emote != emotes.npos && emotes.holds_at(emote, poses[i].value)
                   ? static_cast<Position>(emote)
                   : Storage::kNoEmote;
    }
  }
}

// Position of the pair whose key is exactly `key`.
template <class V>
std::optional<std::size_t> position_of(const detail::FlatTextMap<V>& map,
                                       std::string_view key) noexcept {
  const std::size_t position = map.find(key);
  if (position == map.npos) return std::nullopt;
  return position;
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

std::size_t ChatPoseTable::chat_pose_hash_size() const noexcept {
  return storage_ ? storage_->poses.size() : 0;
}

ChatPose ChatPoseTable::pose_at(std::size_t index) const noexcept {
  const auto& entry = storage_->poses[index];
  return {entry.key(), entry.value};
}

std::optional<std::size_t> ChatPoseTable::find_pose(std::string_view token) const noexcept {
  if (!storage_) return std::nullopt;
  return position_of(storage_->poses, token);
}

std::size_t ChatPoseTable::chat_emote_hash_size() const noexcept {
  return storage_ ? storage_->emotes.size() : 0;
}

ChatEmote ChatPoseTable::emote_at(std::size_t index) const noexcept {
  const auto& entry = storage_->emotes[index];
  return {entry.key(), entry.value};
}

std::optional<std::size_t> ChatPoseTable::find_emote(std::string_view pose) const noexcept {
  if (!storage_) return std::nullopt;
  return position_of(storage_->emotes, pose);
}

std::optional<std::size_t> ChatPoseTable::emote_of_pose(std::size_t index) const noexcept {
  const auto emote = storage_->emote_index()[index];
  if (emote == detail::ChatPoseStorage::kNoEmote) return std::nullopt;
  return emote;
}

void ChatPoseTable::prefetch_pose(std::size_t index) const noexcept {
  // Each row is a chain of dependent loads (pose pair, emote slot, emote
  // pair, texts); asking for each link a step before the one it leads to
  // keeps the walk from waiting on any. The links of rows further ahead are
  // started here too, so a row asked for once in order is ready in full.
  constexpr std::size_t kStep = 8;
  const auto& poses = storage_->poses;
  const auto& emotes = storage_->emotes;
  const auto* const emote_of = storage_->emote_index();
  const std::size_t size = poses.size();
  constexpr auto none = detail::ChatPoseStorage::kNoEmote;
  if (const std::size_t far = index + 2 * kStep; far < size) {
    poses.prefetch_entry(far);
    if (emote_of[far] != none) emotes.prefetch_slot(emote_of[far]);
  }
  if (const std::size_t mid = index + kStep; mid < size) {
    const auto& pose = poses[mid];
    __builtin_prefetch(pose.key_data);
    __builtin_prefetch(pose.value.data());
    if (emote_of[mid] != none) emotes.prefetch_entry(emote_of[mid]);
  }
  // Only the text the listing shows of the emote pair.
  if (emote_of[index] != none) __builtin_prefetch(emotes[emote_of[index]].value.other_emote.data());
}

} // namespace quellmark_dat
