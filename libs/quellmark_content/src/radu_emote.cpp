#include "quellmark_content/radu_emote.hpp"

namespace quellmark_content {

std::optional<ResolvedRaduEmote> RaduEmoteCatalog::resolve(std::string_view token) const {
  const auto found = tokens.find(token);
  if (found == tokens.end()) return std::nullopt;
  const RaduEmoteToken& entry = found->second;

  ResolvedRaduEmote resolved{entry.token, entry.pose, std::nullopt, std::nullopt};
  // A token may name a pose the table has no texts for; that is not an error.
  const auto pose = poses.find(std::string_view(entry.pose));
  if (pose != poses.end()) {
    resolved.my_emote = pose->second.my_emote;
    resolved.other_emote = pose->second.other_emote;
  }
  return resolved;
}

} // namespace quellmark_content
