#pragma once

#include "quellmark_dat/file_type/chat_pose_table.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace quellmark_content {

// One token of the catalog; views into the catalog.
struct RaduEmoteToken {
  std::string_view token; // the chat token
  std::string_view pose;  // the pose it names, which need not exist
};

// One pose of the catalog; views into the catalog.
struct RaduEmotePose {
  std::string_view pose;        // the pose name
  std::string_view my_emote;    // what the emoting player sees
  std::string_view other_emote; // what everyone else sees
};

// Views into a catalog; valid while the catalog lives unchanged.
struct ResolvedRaduEmote {
  std::string_view token;                      // the token found
  std::string_view pose;                       // the pose it names
  std::optional<std::string_view> my_emote;    // absent when the pose has no entry
  std::optional<std::string_view> other_emote; // absent when the pose has no entry
};

// The soul-emote catalog: tokens and poses, each an array sorted by the raw
// bytes of its key. The catalog owns the decoded table it was made from, texts and all, so it
// needs nothing else once built.
class RaduEmoteCatalog {
public:
  // An empty catalog.
  RaduEmoteCatalog() = default;
  // The catalog of a decoded table, which it takes over.
  explicit RaduEmoteCatalog(quellmark_dat::ChatPoseTable table) noexcept
      : table_(std::move(table)) {}

  // Number of tokens: one per `chat_pose_hash` pair of the table.
  std::size_t token_count() const noexcept { return table_.chat_pose_hash_size(); }
  // Number of poses: one per `chat_emote_hash` pair of the table.
  std::size_t pose_count() const noexcept { return table_.chat_emote_hash_size(); }
  // The token at `index` in ascending byte order; index < token_count().
  RaduEmoteToken token(std::size_t index) const noexcept;
  // The pose at `index` in ascending byte order; index < pose_count().
  RaduEmotePose pose(std::size_t index) const noexcept;

  // Exact byte-wise lookup of the token; its pose was looked up once when
  // the table was read.
  std::optional<ResolvedRaduEmote> resolve(std::string_view token) const noexcept;
  // The resolution of token(index): what resolve() gives for its text,
  // without searching for it. index < token_count().
  ResolvedRaduEmote resolve_at(std::size_t index) const noexcept;
  // A hint that token(index) and its resolution will be read soon: a walk
  // over the tokens in order that asks ahead spends less time waiting on
  // memory. index < token_count().
  void prefetch(std::size_t index) const noexcept { table_.prefetch_pose(index); }

private:
  quellmark_dat::ChatPoseTable table_;
};

} // namespace quellmark_content
