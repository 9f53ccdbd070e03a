#pragma once

#include "quellmark_content/radu_emote.hpp"
#include "tool_common/json_writer.hpp"
#include "tool_common/output.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace xra {

// What a change of the soul-emote catalog is about.
enum class CatalogSubject : std::uint8_t { Token, Pose };

// How it changed. A token that names another pose is Changed (re-pointed);
// a pose is Changed when its texts differ. Only a pose is Renamed.
enum class CatalogChangeKind : std::uint8_t { Added, Removed, Changed, Renamed };

// "added", "removed", "changed" or "renamed".
std::string_view catalog_change_name(CatalogChangeKind kind);
// The kind a name gives.
std::optional<CatalogChangeKind> catalog_change_kind(std::string_view name);

// One change between two catalogs; views into them.
struct CatalogChange {
  CatalogSubject subject;
  CatalogChangeKind kind;
  // A token's resolution on each side that has the token.
  std::optional<quellmark_content::ResolvedRaduEmote> old_token;
  std::optional<quellmark_content::ResolvedRaduEmote> new_token;
  // A pose on each side that has it; a renamed pose has both, under its
  // two names.
  std::optional<quellmark_content::RaduEmotePose> old_pose;
  std::optional<quellmark_content::RaduEmotePose> new_pose;
  // For a pose: the tokens that name it on both sides and resolve
  // differently because of it, or, for a rename, the tokens that moved
  // with it. In byte order.
  std::span<const std::string_view> tokens;

  // The token, or the pose's name (its old name when renamed).
  std::string_view key() const noexcept;
};

// The number of changes of each kind.
struct CatalogCounts {
  std::size_t tokens_added = 0;
  std::size_t tokens_removed = 0;
  std::size_t tokens_re_pointed = 0;
  std::size_t tokens_through_pose = 0; // same pose name, other texts
  std::size_t poses_added = 0;
  std::size_t poses_removed = 0;
  std::size_t poses_changed = 0;
  std::size_t poses_renamed = 0;

  bool any() const noexcept {
    return tokens_added + tokens_removed + tokens_re_pointed + tokens_through_pose + poses_added +
               poses_removed + poses_changed + poses_renamed !=
           0;
  }
  friend bool operator==(const CatalogCounts&, const CatalogCounts&) = default;
};

// The file name of a displayed or native path: what names an archive within
// its build, since the same archive in two builds lies in two directories.
std::string_view archive_file_name(std::string_view path);

// One side of a catalog comparison: where its content came from and which
// archive served its chat pose table.
struct CatalogSideRecord {
  std::string_view source;      // the stack's source label (displayed)
  std::string_view served_by;   // the serving archive, displayed
  std::string_view served_path; // the same as its native bytes, for the terminal
  bool fallback = false;        // the served copy is a fallback copy
};

// What precedes the changes: both sides, whether the serving archive
// changed, and the counts of every change.
struct CatalogDiffHead {
  CatalogSideRecord old_side;
  CatalogSideRecord new_side;
  bool serving_changed = false;
  CatalogCounts counts;
};

// How a token's resolution moved at one build of a history.
enum class TokenStep : std::uint8_t { Appears, Changes, Disappears };

// "appears", "changes" or "disappears".
std::string_view token_step_name(TokenStep step);

// A token's resolution at one build of a history where it changed.
struct TokenStepRecord {
  std::string_view build; // the build's source label (displayed)
  TokenStep step;
  std::optional<quellmark_content::ResolvedRaduEmote> resolved; // none when it disappears
};

// Receives a catalog comparison: the head, then each change in order, then
// the end. The text and the JSON sinks below are the two forms; the
// producer never knows which one it feeds.
class CatalogChangeSink {
public:
  virtual ~CatalogChangeSink() = default;
  virtual void head(const CatalogDiffHead& head) = 0;
  virtual void change(const CatalogChange& change) = 0;
  virtual void end() = 0;
};

// The text form: the sides and counts, then one block per change, each
// after a blank line.
class CatalogTextSink final : public CatalogChangeSink {
public:
  explicit CatalogTextSink(tool_common::Output& out) : out_(out) {}
  void head(const CatalogDiffHead& head) override;
  void change(const CatalogChange& change) override;
  void end() override {}

private:
  tool_common::Output& out_;
  std::string block_; // the block being laid out, its memory kept
};

// The JSON form: one object with "old", "new", "serving_changed",
// "counts" and "changes", each change on one line.
class CatalogJsonSink final : public CatalogChangeSink {
public:
  explicit CatalogJsonSink(tool_common::JsonWriter& json) : json_(json) {}
  void head(const CatalogDiffHead& head) override;
  void change(const CatalogChange& change) override;
  void end() override;

private:
  tool_common::JsonWriter& json_;
};

// A token's history step as text: "BUILD: appears", "BUILD: changes" or
// "BUILD: disappears", then its resolution's lines.
void write_token_step_text(tool_common::Output& out, const TokenStepRecord& step);
// The same as an object on one line: "build", "change" and "resolution"
// (the catalog's row, or null).
void write_token_step_json(tool_common::JsonWriter& json, const TokenStepRecord& step);

} // namespace xra
