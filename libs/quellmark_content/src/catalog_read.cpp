#include "quellmark_content/repository.hpp"

#include "quellmark_content/text_prefix.hpp"
#include "quellmark_dat/file_type/chat_pose_table.hpp"
#include "quellmark_dat/layered_resolver.hpp"
#include "quellmark_dat/record_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quellmark_content::repository {
namespace {

constexpr std::string_view kChatPoseTableLabel = "chat pose table";
constexpr std::string_view kLoadSentence = "failed to load chat pose table for soul emote catalog";

// Takes every node out of `hash`, ordered by key bytes. Appending them in
// this order makes every insertion into an ordered map a constant-time
// append at its end, instead of a descent through the tree.
template <typename Hash> std::vector<typename Hash::node_type> nodes_in_key_order(Hash& hash) {
  // Sorted as small plain records; the nodes themselves move only once.
  struct Slot {
    std::uint64_t prefix;
    const char* key;
    std::uint32_t size;
    std::uint32_t index;
  };
  std::vector<typename Hash::node_type> taken;
  std::vector<Slot> slots;
  taken.reserve(hash.size());
  slots.reserve(hash.size());
  while (!hash.empty()) {
    auto node = hash.extract(hash.begin());
    const std::string_view key = node.key();
    slots.push_back({text_prefix(key), key.data(), static_cast<std::uint32_t>(key.size()),
                     static_cast<std::uint32_t>(taken.size())});
    taken.push_back(std::move(node));
  }
  std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return std::string_view(a.key, a.size) < std::string_view(b.key, b.size);
  });
  std::vector<typename Hash::node_type> nodes;
  nodes.reserve(slots.size());
  for (const Slot& slot : slots)
    nodes.push_back(std::move(taken[slot.index]));
  return nodes;
}

std::expected<quellmark_dat::ChatPoseTable, Error>
fetch_chat_pose_table(std::vector<quellmark_dat::SharedResourceSource> sources,
                      const std::optional<std::string>& source_label) {
  const quellmark_dat::ResourceKey key{quellmark_dat::kChatPoseTableNamespace,
                                       quellmark_dat::kChatPoseTableFileId};
  // The resolver's own handle copies keep the archives open until the
  // table is decoded, whatever happens to the repository meanwhile.
  const quellmark_dat::LayeredResourceResolver resolver(std::move(sources));

  // Asking for the metadata first tells a missing table from a failing read.
  if (!resolver.get_metadata_by_key(key)) {
    return std::unexpected(missing_asset_error(key, kChatPoseTableLabel, source_label));
  }
  auto bytes = resolver.get_file_by_key(key);
  if (!bytes) return std::unexpected(Error::from_dat(bytes.error()));

  // Bytes after the table are not part of it and are not checked.
  quellmark_dat::RecordReader reader(bytes->span());
  auto table = quellmark_dat::ChatPoseTable::read(reader);
  if (!table) {
    return std::unexpected(Error(table.error().to_string())
                               .context(fmt::format("failed to parse {}", kChatPoseTableLabel)));
  }
  return std::move(*table);
}

} // namespace

Error missing_asset_error(const quellmark_dat::ResourceKey& key, std::string_view label,
                          const std::optional<std::string>& source_label) {
  if (source_label) {
    return Error(fmt::format("Missing asset {}:0x{:08X} ({}) while reading client data from {}.",
                             key.namespace_, key.file_id, label, *source_label));
  }
  return Error(fmt::format("Missing asset {}:0x{:08X} ({}) in the mounted resource namespaces.",
                           key.namespace_, key.file_id, label));
}

std::expected<RaduEmoteCatalog, Error> ContentRepository::read_radu_emote_catalog() const {
  auto table = fetch_chat_pose_table(resource_sources(), source_label);
  if (!table) return std::unexpected(std::move(table.error()).context(std::string(kLoadSentence)));

  // The decoded table is ours alone, so its texts move into the catalog;
  // only the keys, held twice, are copied. Each hash node is taken out and
  // freed as it is used, so the catalog's allocations reuse its memory.
  RaduEmoteCatalog catalog;
  auto& pose_hash = table->chat_pose_hash;
  for (auto& node : nodes_in_key_order(pose_hash)) {
    std::string token = node.key();
    catalog.tokens.emplace_hint(catalog.tokens.end(), std::move(node.key()),
                                RaduEmoteToken{std::move(token), std::move(node.mapped())});
    node = {};
  }
  auto& emote_hash = table->chat_emote_hash;
  for (auto& node : nodes_in_key_order(emote_hash)) {
    std::string pose = node.key();
    quellmark_dat::ChatEmoteData& emote = node.mapped();
    catalog.poses.emplace_hint(
        catalog.poses.end(), std::move(node.key()),
        RaduEmotePose{std::move(pose), std::move(emote.my_emote), std::move(emote.other_emote)});
    node = {};
  }
  return catalog;
}

} // namespace quellmark_content::repository
