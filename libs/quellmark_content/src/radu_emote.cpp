#include "quellmark_content/radu_emote.hpp"

namespace quellmark_content {

RaduEmoteToken RaduEmoteCatalog::token(std::size_t index) const noexcept {
  const auto& entry = table_.chat_pose_hash[index];
  return {entry.key(), entry.value};
}

RaduEmotePose RaduEmoteCatalog::pose(std::size_t index) const noexcept {
  const auto& entry = table_.chat_emote_hash[index];
  return {entry.key(), entry.value.my_emote, entry.value.other_emote};
}

std::optional<ResolvedRaduEmote> RaduEmoteCatalog::resolve(std::string_view token) const noexcept {
  const auto* const entry = table_.chat_pose_hash.find_entry(token);
  if (entry == nullptr) return std::nullopt;
  // The found token's own text, not the caller's copy of it.
  ResolvedRaduEmote resolved{entry->key(), entry->value, std::nullopt, std::nullopt};
  // A token may name a pose the table has no texts for; that is not an error.
  if (const auto* emote = table_.chat_emote_hash.find(entry->value)) {
    resolved.my_emote = emote->my_emote;
    resolved.other_emote = emote->other_emote;
  }
  return resolved;
}

} // namespace quellmark_content
