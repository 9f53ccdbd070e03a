#include "quellmark_content/radu_emote.hpp"

namespace quellmark_content {

RaduEmoteToken RaduEmoteCatalog::token(std::size_t index) const noexcept {
  const auto pair = table_.pose_at(index);
  return {pair.token, pair.pose};
}

RaduEmotePose RaduEmoteCatalog::pose(std::size_t index) const noexcept {
  const auto pair = table_.emote_at(index);
  return {pair.pose, pair.texts.my_emote, pair.texts.other_emote};
}

std::optional<ResolvedRaduEmote> RaduEmoteCatalog::resolve(std::string_view token) const noexcept {
  const auto index = table_.find_pose(token);
  if (!index) return std::nullopt;
  // The found token's own text, not the caller's copy of it.
  return resolve_at(*index);
}

ResolvedRaduEmote RaduEmoteCatalog::resolve_at(std::size_t index) const noexcept {
  const auto pair = table_.pose_at(index);
  ResolvedRaduEmote resolved{pair.token, pair.pose, std::nullopt, std::nullopt};
  // A token may name a pose the table has no texts for; that is not an error.
  if (const auto emote = table_.emote_of_pose(index)) {
    const auto texts = table_.emote_at(*emote).texts;
    resolved.my_emote = texts.my_emote;
    resolved.other_emote = texts.other_emote;
  }
  return resolved;
}

} // namespace quellmark_content
