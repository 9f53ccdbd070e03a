/*
 * Compares two catalogs by sorted merges and describes the differences as entries that hold
 * indices instead of texts. Poses are compared first, because the token step looks up pose changes
 * by name; re-pointed tokens then serve as evidence for pose renames, and the entries come out
 * with tokens before poses. emit_catalog_diff() resolves the indices, filters the changes and
 * feeds the sink, so it needs the same two catalogs. Both must list poses and tokens in ascending
 * name order.
 */
#include "stack/catalog_diff.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace xra {

using quellmark_content::RaduEmoteCatalog;
using quellmark_content::RaduEmotePose;

namespace {

constexpr std::uint32_t kNone = CatalogDiffEntry::kNone;

// One pose that differs. An index is kNone on the side that lacks the pose. The name is a view, so
// its text must outlive the comparison.
struct PoseChange {
  CatalogChangeKind kind;
  std::uint32_t old_index;
  std::uint32_t new_index;
  std::string_view name;
  std::uint32_t renamed_to = kNone; // the added pose change it pairs with
  bool absorbed = false;            // an added pose that a rename took
};

// One token that was added, removed or moved to another pose. The two indices point into the
// catalogs, while from_pose and to_pose point into poses_.
struct TokenChange {
  CatalogChangeKind kind;
  std::uint32_t old_index;
  std::uint32_t new_index;
  // For a re-pointed token: the removed and the added pose change it went
  // between, when the two could be one rename.
  std::uint32_t from_pose = kNone;
  std::uint32_t to_pose = kNone;
};

// Leaves the pose name out, so it can also compare two differently named poses for a rename.
bool same_texts(const RaduEmotePose& a, const RaduEmotePose& b) {
  return a.my_emote == b.my_emote && a.other_emote == b.other_emote;
}

class CatalogComparison {
public:
  CatalogComparison(const RaduEmoteCatalog& old_catalog, const RaduEmoteCatalog& new_catalog)
      : old_(old_catalog), new_(new_catalog) {}

  CatalogDiff run() {
    compare_poses();
    compare_tokens();
    if (!candidates_.empty()) pair_renames();
    return assemble();
  }

private:
  static std::uint32_t index(std::size_t i) { return static_cast<std::uint32_t>(i); }

  void compare_poses() {
    const std::size_t m = old_.pose_count();
    const std::size_t n = new_.pose_count();
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < m || j < n) {
      const RaduEmotePose a = i < m ? old_.pose(i) : RaduEmotePose{};
      const RaduEmotePose b = j < n ? new_.pose(j) : RaduEmotePose{};
      // A side that has run out counts as greater, so the rest of the other side is all added or
      // all removed; its empty placeholder is never compared. For old {bow, wave} and new {bow,
      // clap, wave}, clap sorts before wave and is recorded as added, then wave meets wave.
      const int order = i == m ? 1 : j == n ? -1 : a.pose.compare(b.pose);
      if (order < 0) {
        poses_.push_back({CatalogChangeKind::Removed, index(i), kNone, a.pose});
        ++i;
      } else if (order > 0) {
        poses_.push_back({CatalogChangeKind::Added, kNone, index(j), b.pose});
        ++j;
      } else {
        if (!same_texts(a, b))
          poses_.push_back({CatalogChangeKind::Changed, index(i), index(j), a.pose});
        ++i;
        ++j;
      }
    }
  }

  // The change of the pose named `name`, if it changed.
  std::uint32_t pose_change(std::string_view name) const {
    // The binary search relies on compare_poses() having finished, as its merge leaves poses_
    // sorted by name.
    const auto found = std::ranges::lower_bound(poses_, name, {}, &PoseChange::name);
    if (found == poses_.end() || found->name != name) return kNone;
    return index(static_cast<std::size_t>(found - poses_.begin()));
  }

  std::uint32_t pose_change_of_kind(std::string_view name, CatalogChangeKind kind) const {
    const std::uint32_t k = pose_change(name);
    return k != kNone && poses_[k].kind == kind ? k : kNone;
  }

  void compare_tokens() {
    const std::size_t m = old_.token_count();
    const std::size_t n = new_.token_count();
    // A rename needs a removed pose; without one, the lookups for each re-pointed token are
    // skipped.
    const bool renames_possible = std::ranges::any_of(
        poses_, [](const PoseChange& p) { return p.kind == CatalogChangeKind::Removed; });
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < m || j < n) {
      const auto a = i < m ? old_.token(i) : quellmark_content::RaduEmoteToken{};
      const auto b = j < n ? new_.token(j) : quellmark_content::RaduEmoteToken{};
      const int order = i == m ? 1 : j == n ? -1 : a.token.compare(b.token);
      if (order < 0) {
        tokens_.push_back({CatalogChangeKind::Removed, index(i), kNone});
        ++i;
        continue;
      }
      if (order > 0) {
        tokens_.push_back({CatalogChangeKind::Added, kNone, index(j)});
        ++j;
        continue;
      }
      if (a.pose == b.pose) {
        // Its texts changed exactly when its pose did.
        if (!poses_.empty()) {
          // The token itself is unchanged, so it makes no entry of its own and is listed under its
          // pose's change.
          if (const std::uint32_t k = pose_change(a.pose); k != kNone)
            listed_.emplace_back(k, index(i));
        }
      } else {
        TokenChange change{CatalogChangeKind::Changed, index(i), index(j)};
        if (renames_possible) note_candidate(change, a.pose, b.pose);
        tokens_.push_back(change);
      }
      ++i;
      ++j;
    }
  }

  // A token moving from a removed pose to an added one with the same
  // texts: part of a rename if every token of both moved alike.
  void note_candidate(TokenChange& change, std::string_view from, std::string_view to) {
    // Each failed test leaves from_pose and to_pose at kNone, so the token stays an ordinary
    // re-pointed one.
    const std::uint32_t a = pose_change_of_kind(from, CatalogChangeKind::Removed);
    if (a == kNone) return;
    const std::uint32_t b = pose_change_of_kind(to, CatalogChangeKind::Added);
    if (b == kNone) return;
    if (!same_texts(old_.pose(poses_[a].old_index), new_.pose(poses_[b].new_index))) return;
    change.from_pose = a;
    change.to_pose = b;
    candidates_.emplace_back(a, b);
  }

  // How many tokens of `catalog` name each pose change of `kind`.
  std::vector<std::uint32_t> tokens_naming(const RaduEmoteCatalog& catalog,
                                           CatalogChangeKind kind) const {
    std::vector<std::uint32_t> counts(poses_.size(), 0);
    for (std::size_t i = 0; i < catalog.token_count(); ++i) {
      const std::uint32_t k = pose_change_of_kind(catalog.token(i).pose, kind);
      if (k != kNone) ++counts[k];
    }
    return counts;
  }

  void pair_renames() {
    const auto old_counts = tokens_naming(old_, CatalogChangeKind::Removed);
    const auto new_counts = tokens_naming(new_, CatalogChangeKind::Added);
    // Sorting puts equal pairs side by side, so the length of a run is the number of tokens that
    // made that move.
    std::ranges::sort(candidates_);
    for (std::size_t r = 0; r < candidates_.size();) {
      std::size_t end = r;
      while (end < candidates_.size() && candidates_[end] == candidates_[r])
        ++end;
      const auto [a, b] = candidates_[r];
      const auto moved = static_cast<std::uint32_t>(end - r);
      // If 3 tokens moved from bow to bow2, bow had 3 and bow2 now has 3, it is a rename. A fourth
      // token on bow2 makes that 3 against 4, and the poses stay one removed and one added.
      // Equality on both sides leaves no token for another partner, so a pose joins at most one
      // rename.
      if (moved == old_counts[a] && moved == new_counts[b]) {
        poses_[a].renamed_to = b;
        poses_[b].absorbed = true;
      }
      r = end;
    }
  }

  CatalogDiff assemble() {
    CatalogDiff diff;
    CatalogCounts& counts = diff.counts;
    diff.entries.reserve(tokens_.size() + poses_.size());
    for (const TokenChange& t : tokens_) {
      // A token that only followed a rename is listed under that pose and not counted as
      // re-pointed. The kNone test comes first because from_pose is used as an index.
      if (t.from_pose != kNone && poses_[t.from_pose].renamed_to == t.to_pose) {
        listed_.emplace_back(t.from_pose, t.old_index);
        continue;
      }
      diff.entries.push_back({CatalogSubject::Token, t.kind, t.old_index, t.new_index});
      switch (t.kind) {
      case CatalogChangeKind::Added:
        ++counts.tokens_added;
        break;
      case CatalogChangeKind::Removed:
        ++counts.tokens_removed;
        break;
      default:
        ++counts.tokens_re_pointed;
        break;
      }
    }

    // Each pose's tokens together, in token order within it.
    std::vector<std::uint32_t> first(poses_.size() + 1, 0);
    // A counting sort by pose. With three poses and listed_ (2,5), (0,1), (2,9), the counts are
    // 0,1,0,2 and the sums 0,1,1,3: pose 0 owns slot 0, pose 1 nothing, pose 2 slots 1 and 2, and
    // the tokens become 1,5,9.
    for (const auto& [k, token] : listed_)
      ++first[k + 1];
    for (std::size_t k = 0; k < poses_.size(); ++k)
      first[k + 1] += first[k];
    diff.tokens.resize(listed_.size());
    {
      // A moving copy of the start offsets, since first is still needed for the ranges of the
      // entries below.
      std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
      // Through-pose tokens were noted in token order, and so were the
      // moved ones; a pose has one kind or the other.
      for (const auto& [k, token] : listed_)
        diff.tokens[next[k]++] = token;
    }

    for (std::size_t k = 0; k < poses_.size(); ++k) {
      const PoseChange& p = poses_[k];
      // The rename entry of the removed pose already covers this one; listing it too would count
      // the change twice.
      if (p.absorbed) continue;
      // The last two values are a half-open range in diff.tokens, empty when the pose lists no
      // token.
      CatalogDiffEntry entry{CatalogSubject::Pose, p.kind,   p.old_index,
                             p.new_index,          first[k], first[k + 1]};
      if (p.renamed_to != kNone) {
        entry.kind = CatalogChangeKind::Renamed;
        // The removed pose has no index in the new catalog, so the entry borrows that of its added
        // partner.
        entry.new_index = poses_[p.renamed_to].new_index;
        ++counts.poses_renamed;
      } else {
        // Tokens of a renamed pose are left out of this count, as the texts they resolve to are
        // the same.
        counts.tokens_through_pose += first[k + 1] - first[k];
        switch (p.kind) {
        case CatalogChangeKind::Added:
          ++counts.poses_added;
          break;
        case CatalogChangeKind::Removed:
          ++counts.poses_removed;
          break;
        default:
          ++counts.poses_changed;
          break;
        }
      }
      diff.entries.push_back(entry);
    }
    return diff;
  }

  const RaduEmoteCatalog& old_;
  const RaduEmoteCatalog& new_;
  std::vector<PoseChange> poses_;   // in name order
  std::vector<TokenChange> tokens_; // in token order
  // (pose change, old token index): the tokens each pose change lists.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> listed_;
  // (removed, added) pose changes that a token moved between.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> candidates_;
};

bool lists_token(const CatalogChange& change, std::string_view token) {
  // Needs the names in ascending order, which holds because each pose's tokens are listed in token
  // order.
  return std::ranges::binary_search(change.tokens, token);
}

// Either side may match, so a re-pointed token is found by the pose it left as well as by the one
// it joined.
bool names_pose(const CatalogChange& change, std::string_view pose) {
  if (change.subject == CatalogSubject::Token) {
    return (change.old_token && change.old_token->pose == pose) ||
           (change.new_token && change.new_token->pose == pose);
  }
  return (change.old_pose && change.old_pose->pose == pose) ||
         (change.new_pose && change.new_pose->pose == pose);
}

} // namespace

CatalogDiff diff_catalogs(const RaduEmoteCatalog& old_catalog,
                          const RaduEmoteCatalog& new_catalog) {
  return CatalogComparison(old_catalog, new_catalog).run();
}

// The conditions that are set must all hold. kinds has one bit per kind, so a kind of value 2 is
// tested with 4, and a mask of 0 admits every kind. A pose change matches a token when it lists
// that token.
bool CatalogFilter::matches(const CatalogChange& change) const {
  if (kinds != 0 && (kinds & (1u << static_cast<unsigned>(change.kind))) == 0) return false;
  if (token) {
    const bool hit = change.subject == CatalogSubject::Token ? change.key() == *token
                                                             : lists_token(change, *token);
    if (!hit) return false;
  }
  return !pose || names_pose(change, *pose);
}

void emit_catalog_diff(const CatalogDiffHead& head, const CatalogDiff& diff,
                       const RaduEmoteCatalog& old_catalog, const RaduEmoteCatalog& new_catalog,
                       const CatalogFilter& filter, CatalogChangeSink& sink) {
  // The head and the end are sent whatever the filter drops, so a sink gets a complete frame even
  // with no matching change.
  sink.head(head);
  std::vector<std::string_view> names;
  for (const CatalogDiffEntry& entry : diff.entries) {
    CatalogChange change{entry.subject, entry.kind, {}, {}, {}, {}, {}};
    if (entry.subject == CatalogSubject::Token) {
      if (entry.old_index != kNone) change.old_token = old_catalog.resolve_at(entry.old_index);
      if (entry.new_index != kNone) change.new_token = new_catalog.resolve_at(entry.new_index);
    } else {
      if (entry.old_index != kNone) change.old_pose = old_catalog.pose(entry.old_index);
      if (entry.new_index != kNone) change.new_pose = new_catalog.pose(entry.new_index);
      names.clear();
      // Listed tokens are indices into the old catalog, also for a renamed pose; a purely added
      // token has its own entry instead.
      for (std::uint32_t t = entry.tokens_begin; t < entry.tokens_end; ++t)
        names.push_back(old_catalog.token(diff.tokens[t]).token);
      change.tokens = names;
    }
    if (filter.matches(change)) sink.change(change);
  }
  sink.end();
}

} // namespace xra
