// The catalog comparison against a brute-force model: tables drawn at
// random, the expected changes worked out from plain maps straight from the
// definitions, and the two lists compared change by change.

#include "stack/catalog_diff.hpp"

#include "quellmark_dat/file_type/chat_pose_table.hpp"
#include "quellmark_dat/file_type/chat_pose_table_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace xra {
namespace {

using quellmark_content::RaduEmoteCatalog;
using quellmark_dat::ChatPoseTableSource;

RaduEmoteCatalog catalog_of(const ChatPoseTableSource& source) {
  auto bytes = quellmark_dat::encode_chat_pose_table(source);
  if (!bytes) throw std::runtime_error(bytes.error());
  auto table = quellmark_dat::ChatPoseTable::read(quellmark_dat::Bytes::copy_of(*bytes));
  if (!table) throw std::runtime_error("table did not decode");
  return RaduEmoteCatalog(std::move(*table));
}

// ---- The model: maps and sets, nothing shared with the product. ----

using Texts = std::pair<std::string, std::string>;

struct ModelCatalog {
  std::map<std::string, std::string> tokens; // token -> pose
  std::map<std::string, Texts> poses;        // pose -> texts

  // As the table's maps hold them: the last pair stored for a key wins.
  // The texts here are ASCII, which decodes to itself.
  explicit ModelCatalog(const ChatPoseTableSource& source) {
    for (const auto& [token, pose] : source.poses)
      tokens[token] = pose;
    for (const auto& e : source.emotes)
      poses[e.pose] = {e.my_emote, e.other_emote};
    for (const auto& [token, pose] : tokens)
      by_pose[pose].insert(token);
  }
  std::map<std::string, std::set<std::string>> by_pose; // pose -> the tokens naming it

  std::optional<Texts> texts(const std::string& pose) const {
    const auto found = poses.find(pose);
    if (found == poses.end()) return std::nullopt;
    return found->second;
  }
  std::set<std::string> naming(const std::string& pose) const {
    const auto found = by_pose.find(pose);
    return found == by_pose.end() ? std::set<std::string>() : found->second;
  }
};

std::string joined(const std::set<std::string>& names) {
  std::string text;
  for (const auto& name : names)
    text += " " + name;
  return text;
}

// The expected changes, each as one line, in the order they are shown:
// tokens by token, then poses by (old) name.
struct Expected {
  std::vector<std::string> lines;
  CatalogCounts counts;
};

Expected model_diff(const ModelCatalog& a, const ModelCatalog& b) {
  Expected expected;
  CatalogCounts& counts = expected.counts;

  std::set<std::string> removed_poses;
  std::set<std::string> added_poses;
  std::set<std::string> changed_poses;
  for (const auto& [pose, texts] : a.poses) {
    if (!b.poses.contains(pose)) {
      removed_poses.insert(pose);
    } else if (b.poses.at(pose) != texts) {
      changed_poses.insert(pose);
    }
  }
  for (const auto& [pose, texts] : b.poses) {
    if (!a.poses.contains(pose)) added_poses.insert(pose);
  }

  // Renames: a removed and an added pose with equal texts whose tokens are
  // exactly the same ones, at least one.
  std::map<std::string, std::string> renamed; // old name -> new name
  for (const auto& from : removed_poses) {
    const auto moved = a.naming(from);
    if (moved.empty()) continue;
    for (const auto& to : added_poses) {
      if (a.poses.at(from) == b.poses.at(to) && b.naming(to) == moved) renamed[from] = to;
    }
  }
  std::set<std::string> renamed_to;
  for (const auto& [from, to] : renamed)
    renamed_to.insert(to);

  std::set<std::string> all_tokens;
  for (const auto& [token, pose] : a.tokens)
    all_tokens.insert(token);
  for (const auto& [token, pose] : b.tokens)
    all_tokens.insert(token);
  std::map<std::string, std::set<std::string>> through; // pose -> tokens it changed
  for (const auto& token : all_tokens) {
    const bool in_a = a.tokens.contains(token);
    const bool in_b = b.tokens.contains(token);
    if (!in_a) {
      expected.lines.push_back("token added " + token + " " + b.tokens.at(token));
      ++counts.tokens_added;
      continue;
    }
    if (!in_b) {
      expected.lines.push_back("token removed " + token + " " + a.tokens.at(token));
      ++counts.tokens_removed;
      continue;
    }
    const std::string& from = a.tokens.at(token);
    const std::string& to = b.tokens.at(token);
    if (from == to) {
      if (a.texts(from) != b.texts(to)) {
        through[from].insert(token);
        ++counts.tokens_through_pose;
      }
      continue;
    }
    const auto rename = renamed.find(from);
    if (rename != renamed.end() && rename->second == to) continue;
    expected.lines.push_back("token re-pointed " + token + " " + from + " -> " + to);
    ++counts.tokens_re_pointed;
  }

  std::set<std::string> pose_keys;
  for (const auto& pose : removed_poses)
    pose_keys.insert(pose);
  for (const auto& pose : changed_poses)
    pose_keys.insert(pose);
  for (const auto& pose : added_poses) {
    if (!renamed_to.contains(pose)) pose_keys.insert(pose);
  }
  for (const auto& pose : pose_keys) {
    if (renamed.contains(pose)) {
      expected.lines.push_back("pose renamed " + pose + " -> " + renamed.at(pose) + ":" +
                               joined(a.naming(pose)));
      ++counts.poses_renamed;
      continue;
    }
    const char* kind = removed_poses.contains(pose) ? "removed"
                       : added_poses.contains(pose) ? "added"
                                                    : "changed";
    expected.lines.push_back(std::string("pose ") + kind + " " + pose + ":" +
                             joined(through[pose]));
    ++(removed_poses.contains(pose) ? counts.poses_removed
       : added_poses.contains(pose) ? counts.poses_added
                                    : counts.poses_changed);
  }
  return expected;
}

// ---- The product's changes, written as the model's lines. ----

std::string text(const std::optional<std::string_view>& view) {
  return view ? std::string(*view) : "<none>";
}

class LineSink final : public CatalogChangeSink {
public:
  void head(const CatalogDiffHead& head) override { counts = head.counts; }
  void change(const CatalogChange& change) override {
    if (change.subject == CatalogSubject::Token) {
      switch (change.kind) {
      case CatalogChangeKind::Added:
        lines.push_back("token added " + std::string(change.key()) + " " +
                        std::string(change.new_token->pose));
        check_resolution(*change.new_token, new_catalog);
        break;
      case CatalogChangeKind::Removed:
        lines.push_back("token removed " + std::string(change.key()) + " " +
                        std::string(change.old_token->pose));
        check_resolution(*change.old_token, old_catalog);
        break;
      default:
        lines.push_back("token re-pointed " + std::string(change.key()) + " " +
                        std::string(change.old_token->pose) + " -> " +
                        std::string(change.new_token->pose));
        break;
      }
      return;
    }
    std::set<std::string> names(change.tokens.begin(), change.tokens.end());
    EXPECT_TRUE(std::ranges::is_sorted(change.tokens)) << change.key();
    if (change.kind == CatalogChangeKind::Renamed) {
      lines.push_back("pose renamed " + std::string(change.old_pose->pose) + " -> " +
                      std::string(change.new_pose->pose) + ":" + joined(names));
      return;
    }
    if (change.old_pose && change.new_pose) {
      EXPECT_FALSE(change.old_pose->my_emote == change.new_pose->my_emote &&
                   change.old_pose->other_emote == change.new_pose->other_emote);
    }
    lines.push_back("pose " + std::string(catalog_change_name(change.kind)) + " " +
                    std::string(change.key()) + ":" + joined(names));
  }
  void end() override { ended = true; }

  // A token's resolution as the model has it on its side.
  void check_resolution(const quellmark_content::ResolvedRaduEmote& resolved,
                        const ModelCatalog* model) {
    if (model == nullptr) return;
    const auto texts = model->texts(std::string(resolved.pose));
    EXPECT_EQ(text(resolved.my_emote), texts ? texts->first : "<none>");
    EXPECT_EQ(text(resolved.other_emote), texts ? texts->second : "<none>");
  }

  const ModelCatalog* old_catalog = nullptr;
  const ModelCatalog* new_catalog = nullptr;
  std::vector<std::string> lines;
  CatalogCounts counts;
  bool ended = false;
};

struct Product {
  std::vector<std::string> lines;
  CatalogCounts counts;
};

Product product_diff(const ChatPoseTableSource& a, const ChatPoseTableSource& b) {
  const RaduEmoteCatalog old_catalog = catalog_of(a);
  const RaduEmoteCatalog new_catalog = catalog_of(b);
  const CatalogDiff diff = diff_catalogs(old_catalog, new_catalog);
  const ModelCatalog old_model(a);
  const ModelCatalog new_model(b);
  LineSink sink;
  sink.old_catalog = &old_model;
  sink.new_catalog = &new_model;
  emit_catalog_diff({{}, {}, false, diff.counts}, diff, old_catalog, new_catalog, {}, sink);
  EXPECT_TRUE(sink.ended);
  return {std::move(sink.lines), sink.counts};
}

// The model's changes, after checking that the product found the same.
Expected expect_agreement(const ChatPoseTableSource& a, const ChatPoseTableSource& b,
                          const std::string& what) {
  Expected expected = model_diff(ModelCatalog(a), ModelCatalog(b));
  const Product product = product_diff(a, b);
  EXPECT_EQ(product.lines, expected.lines) << what;
  EXPECT_EQ(product.counts, expected.counts) << what;
  return expected;
}

// ---- Random tables. ----

class TableDraw {
public:
  explicit TableDraw(std::uint32_t seed) : random_(seed) {}

  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  // Short names from few letters, so that they meet often, upper case
  // sorting before lower case and prefixes before longer names.
  std::string name() {
    static constexpr std::string_view kLetters = "aAbB_";
    std::string text(1 + below(3), ' ');
    for (char& c : text)
      c = kLetters[below(kLetters.size())];
    return text;
  }
  std::string emote_text() {
    static constexpr std::string_view kTexts[] = {"", "hi", "You wave.", "waves", "<missing>"};
    return std::string(kTexts[below(std::size(kTexts))]);
  }

  ChatPoseTableSource table() {
    ChatPoseTableSource table;
    const std::size_t poses = below(8);
    for (std::size_t i = 0; i < poses; ++i)
      table.emotes.push_back({name(), emote_text(), emote_text()});
    const std::size_t tokens = below(12);
    for (std::size_t i = 0; i < tokens; ++i)
      table.poses.emplace_back(name(), pose_name(table));
    return table;
  }

  // Mostly a pose the table describes, sometimes one it does not.
  std::string pose_name(const ChatPoseTableSource& table) {
    if (table.emotes.empty() || chance(20)) return name();
    return table.emotes[below(table.emotes.size())].pose;
  }

  // The next build: a few edits of every sort, duplicates of keys among
  // them (the last stored wins).
  ChatPoseTableSource edit(ChatPoseTableSource table) {
    const std::size_t edits = below(5);
    for (std::size_t e = 0; e < edits; ++e) {
      switch (below(9)) {
      case 0: // a pose renamed, its tokens following it (or, now and then, not all)
        if (!table.emotes.empty()) {
          auto& pose = table.emotes[below(table.emotes.size())];
          const std::string from = pose.pose;
          const std::string to = name() + "r";
          pose.pose = to;
          for (auto& [token, named] : table.poses) {
            if (named == from && !chance(10)) named = to;
          }
          if (chance(15)) pose.other_emote += "!";
        }
        break;
      case 1:
        if (!table.poses.empty()) table.poses[below(table.poses.size())].second = pose_name(table);
        break;
      case 2:
        if (!table.emotes.empty()) table.emotes[below(table.emotes.size())].my_emote = emote_text();
        break;
      case 3:
        table.poses.emplace_back(name(), pose_name(table));
        break;
      case 4:
        if (!table.poses.empty())
          table.poses.erase(table.poses.begin() +
                            static_cast<std::ptrdiff_t>(below(table.poses.size())));
        break;
      case 5:
        table.emotes.push_back({name(), emote_text(), emote_text()});
        break;
      case 6:
        if (!table.emotes.empty())
          table.emotes.erase(table.emotes.begin() +
                             static_cast<std::ptrdiff_t>(below(table.emotes.size())));
        break;
      case 7: // a key stored twice
        if (!table.poses.empty())
          table.poses.emplace_back(table.poses[below(table.poses.size())].first, pose_name(table));
        break;
      default:
        if (!table.emotes.empty()) {
          auto copy = table.emotes[below(table.emotes.size())];
          copy.other_emote = emote_text();
          table.emotes.push_back(copy);
        }
        break;
      }
    }
    return table;
  }

private:
  std::mt19937 random_;
};

TEST(CatalogDiffModel, AgreesWithTheModelOnRandomPairs) {
  CatalogCounts seen;
  const auto add = [&](const CatalogCounts& c) {
    seen.tokens_added += c.tokens_added;
    seen.tokens_removed += c.tokens_removed;
    seen.tokens_re_pointed += c.tokens_re_pointed;
    seen.tokens_through_pose += c.tokens_through_pose;
    seen.poses_added += c.poses_added;
    seen.poses_removed += c.poses_removed;
    seen.poses_changed += c.poses_changed;
    seen.poses_renamed += c.poses_renamed;
  };
  std::size_t equal_pairs = 0;
  for (std::uint32_t seed = 1; seed <= 1500; ++seed) {
    TableDraw draw(seed);
    const ChatPoseTableSource a = draw.table();
    // Now and then a build unrelated to the one before.
    const ChatPoseTableSource b = draw.chance(10) ? draw.table() : draw.edit(a);
    const Expected expected = expect_agreement(a, b, "seed " + std::to_string(seed));
    add(expected.counts);
    if (!expected.counts.any()) ++equal_pairs;
    if (HasFailure()) return; // the first pair that disagrees tells enough
  }
  // The draw reached every kind of change, and pairs without any.
  EXPECT_GT(seen.tokens_added, 0u);
  EXPECT_GT(seen.tokens_removed, 0u);
  EXPECT_GT(seen.tokens_re_pointed, 0u);
  EXPECT_GT(seen.tokens_through_pose, 0u);
  EXPECT_GT(seen.poses_added, 0u);
  EXPECT_GT(seen.poses_removed, 0u);
  EXPECT_GT(seen.poses_changed, 0u);
  EXPECT_GT(seen.poses_renamed, 0u);
  EXPECT_GT(equal_pairs, 0u);
}

// Tables whose texts are stored in other encodings but decode alike.
TEST(CatalogDiffModel, OtherEncodingsOfTheSameTextsAreNoChange) {
  // windows-1252, UTF-8 after a mark, and UTF-16LE after a mark, of "café".
  const std::string w1252 = "caf\xE9";
  const std::string utf8 = "\xEF\xBB\xBF"
                           "caf\xC3\xA9";
  const std::string utf16 = std::string("\xFF\xFE"
                                        "c\0a\0f\0\xE9\0",
                                        10);
  const auto table = [](const std::string& text) {
    return ChatPoseTableSource{7, {{text, text}, {"wave", text}}, {{text, text, text}}};
  };
  const RaduEmoteCatalog base = catalog_of(table(w1252));
  for (const std::string& other : {utf8, utf16}) {
    const RaduEmoteCatalog catalog = catalog_of(table(other));
    const CatalogDiff diff = diff_catalogs(base, catalog);
    EXPECT_TRUE(diff.entries.empty());
    EXPECT_FALSE(diff.counts.any());
  }
  // One byte of difference in the decoded text is a change.
  const CatalogDiff diff = diff_catalogs(base, catalog_of(table("cafe")));
  EXPECT_EQ(diff.counts.tokens_added, 1u);
  EXPECT_EQ(diff.counts.tokens_removed, 1u);
  EXPECT_EQ(diff.counts.tokens_re_pointed, 1u);
  EXPECT_EQ(diff.counts.poses_added, 1u);
  EXPECT_EQ(diff.counts.poses_removed, 1u);
}

// A key stored twice counts once, with the value stored last, on each side.
TEST(CatalogDiffModel, DuplicateKeysCountWithTheirLastValue) {
  const ChatPoseTableSource twice{
      1,
      {{"wave", "old"}, {"bow", "bow"}, {"wave", "wave"}},
      {{"wave", "You wave.", "waves."}, {"bow", "x", "y"}, {"bow", "You bow.", "bows."}}};
  const ChatPoseTableSource once{1,
                                 {{"bow", "bow"}, {"wave", "wave"}},
                                 {{"bow", "You bow.", "bows."}, {"wave", "You wave.", "waves."}}};
  expect_agreement(twice, once, "duplicates against their last values");
  EXPECT_FALSE(model_diff(ModelCatalog(twice), ModelCatalog(once)).counts.any());
  const CatalogDiff diff = diff_catalogs(catalog_of(twice), catalog_of(once));
  EXPECT_TRUE(diff.entries.empty());

  // The first value stored is not the one compared.
  const ChatPoseTableSource first{
      1, {{"bow", "bow"}, {"wave", "old"}}, {{"bow", "x", "y"}, {"wave", "You wave.", "waves."}}};
  expect_agreement(twice, first, "duplicates against their first values");
  const CatalogDiff changed = diff_catalogs(catalog_of(twice), catalog_of(first));
  EXPECT_EQ(changed.counts.tokens_re_pointed, 1u);
  EXPECT_EQ(changed.counts.poses_changed, 1u);
}

// Tables of 65,535 tokens and 65,535 poses, the most a table can count,
// a few hundred edits apart.
TEST(CatalogDiffModel, AgreesAtTheRowLimits) {
  ChatPoseTableSource a;
  for (std::uint32_t i = 0; i < 65535; ++i) {
    const std::string pose = "pose" + std::to_string(i);
    a.poses.emplace_back("token" + std::to_string(i), pose);
    a.emotes.push_back({pose, "You " + std::to_string(i % 97), std::to_string(i % 89)});
  }
  TableDraw draw(42);
  ChatPoseTableSource b = a;
  for (int e = 0; e < 300; ++e) {
    const std::size_t i = draw.below(a.poses.size());
    switch (e % 5) {
    case 0: // rename pose i along with its one token
      b.emotes[i].pose += "x";
      b.poses[i].second = b.emotes[i].pose;
      break;
    case 1:
      b.poses[i].second = "pose" + std::to_string(draw.below(a.poses.size()));
      break;
    case 2:
      b.emotes[i].other_emote += "!";
      break;
    case 3:
      b.poses[i].first += "~";
      break;
    default:
      b.emotes[i].pose += "~";
      break;
    }
  }
  ASSERT_EQ(b.poses.size(), 65535u);
  ASSERT_EQ(b.emotes.size(), 65535u);
  const Expected expected = expect_agreement(a, b, "65535 rows");
  EXPECT_GT(expected.counts.poses_renamed, 0u);
  EXPECT_GT(expected.counts.tokens_re_pointed, 0u);
  EXPECT_GT(expected.counts.tokens_through_pose, 0u);

  // Everything different: each side's rows all removed, the other's all added.
  ChatPoseTableSource c;
  for (std::uint32_t i = 0; i < 65535; ++i) {
    c.poses.emplace_back("t" + std::to_string(i), "p" + std::to_string(i));
    c.emotes.push_back({"p" + std::to_string(i), "m", "o"});
  }
  const CatalogDiff all = diff_catalogs(catalog_of(a), catalog_of(c));
  EXPECT_EQ(all.counts.tokens_added, 65535u);
  EXPECT_EQ(all.counts.tokens_removed, 65535u);
  EXPECT_EQ(all.counts.poses_added, 65535u);
  EXPECT_EQ(all.counts.poses_removed, 65535u);
  EXPECT_EQ(all.entries.size(), 4u * 65535u);
}

// Filters choose among the changes; the counts stay those of all of them.
TEST(CatalogDiffModel, FiltersChooseChangesByKindTokenAndPose) {
  const ChatPoseTableSource a{
      1,
      {{"wave", "wave"}, {"hi", "wave"}, {"no", "shake"}, {"sit", "sit"}, {"gone", "sit"}},
      {{"wave", "You wave.", "waves."},
       {"shake", "You shake.", "shakes."},
       {"sit", "You sit.", "sits."}}};
  const ChatPoseTableSource b{
      1,
      {{"wave", "wave"}, {"hi", "bow"}, {"no", "shake_head"}, {"sit", "sit"}, {"new", "sit"}},
      {{"wave", "You wave!", "waves."},
       {"shake_head", "You shake.", "shakes."},
       {"sit", "You sit.", "sits."}}};
  const RaduEmoteCatalog old_catalog = catalog_of(a);
  const RaduEmoteCatalog new_catalog = catalog_of(b);
  const CatalogDiff diff = diff_catalogs(old_catalog, new_catalog);
  const auto shown = [&](const CatalogFilter& filter) {
    LineSink sink;
    emit_catalog_diff({{}, {}, false, diff.counts}, diff, old_catalog, new_catalog, filter, sink);
    EXPECT_EQ(sink.counts, diff.counts);
    return sink.lines;
  };
  using Lines = std::vector<std::string>;
  EXPECT_EQ(shown({}), (Lines{"token removed gone sit", "token re-pointed hi wave -> bow",
                              "token added new sit", "pose renamed shake -> shake_head: no",
                              "pose changed wave: wave"}));
  const auto bit = [](CatalogChangeKind kind) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(kind));
  };
  EXPECT_EQ(shown({bit(CatalogChangeKind::Added) | bit(CatalogChangeKind::Renamed), {}, {}}),
            (Lines{"token added new sit", "pose renamed shake -> shake_head: no"}));
  // A token filter finds the token's own change and the pose changes
  // listing it.
  EXPECT_EQ(shown({0, "wave", {}}), (Lines{"pose changed wave: wave"}));
  EXPECT_EQ(shown({0, "no", {}}), (Lines{"pose renamed shake -> shake_head: no"}));
  // A pose filter finds the pose under either name, and tokens naming it
  // on either side.
  EXPECT_EQ(shown({0, {}, "wave"}),
            (Lines{"token re-pointed hi wave -> bow", "pose changed wave: wave"}));
  EXPECT_EQ(shown({0, {}, "shake_head"}), (Lines{"pose renamed shake -> shake_head: no"}));
  EXPECT_EQ(shown({bit(CatalogChangeKind::Removed), "hi", {}}), Lines{});
}

} // namespace
} // namespace xra
