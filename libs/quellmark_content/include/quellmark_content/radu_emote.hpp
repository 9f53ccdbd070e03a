#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quellmark_content {

struct RaduEmoteToken {
  std::string token;
  std::string pose;
};

struct RaduEmotePose {
  std::string pose;
  std::string my_emote;
  std::string other_emote;
};

// Views into a catalog; valid while the catalog lives unchanged.
struct ResolvedRaduEmote {
  std::string_view token;
  std::string_view pose;
  std::optional<std::string_view> my_emote;
  std::optional<std::string_view> other_emote;
};

// Tokens and poses ordered by the raw bytes of their keys. std::string's
// ordering compares as unsigned bytes, which is exactly that order.
struct RaduEmoteCatalog {
  std::map<std::string, RaduEmoteToken, std::less<>> tokens;
  std::map<std::string, RaduEmotePose, std::less<>> poses;

  // Exact byte-wise lookup of the token, then of its pose.
  std::optional<ResolvedRaduEmote> resolve(std::string_view token) const;
};

} // namespace quellmark_content
