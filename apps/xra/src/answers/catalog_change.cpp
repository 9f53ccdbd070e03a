/*
 * Writes the differences between two chat pose catalogs, and the steps in one token's history, as
 * text or as JSON. A sink gets head() first, with the two sides and the counts, and then change()
 * for each difference; the JSON sink also needs end(), because head() leaves its object and array
 * open. Text records are assembled in a Block, which escapes archive text when the output asks for
 * it, and then written in one call. Both formats take their words from the same name tables.
 */
#include "answers/catalog_change.hpp"

#include "answers/token_record.hpp"

#include <array>
#include <string>

namespace xra {

using quellmark_content::RaduEmotePose;
using quellmark_content::ResolvedRaduEmote;
using tool_common::JsonWriter;
using tool_common::Output;

namespace {

// Indexed by the value of CatalogChangeKind, so the order must match the enumerators.
// catalog_change_kind() turns an index back into a kind and relies on the same order.
constexpr std::array<std::string_view, 4> kCatalogKindNames = {"added", "removed", "changed",
                                                               "renamed"};
// Indexed by the value of TokenStep, in the enumerators' order.
constexpr std::array<std::string_view, 3> kStepNames = {"appears", "changes", "disappears"};
constexpr std::string_view kMissing = "<missing>";

using OptionalText = std::optional<std::string_view>;

void write_side_text(Output& out, std::string_view name, const CatalogSideRecord& side) {
  out.write(name);
  out.write(" ");
  out.write_text(side.source);
  out.write(": chat pose table served by ");
  out.write_path(side.served_path);
  out.write(side.fallback ? " (fallback copy)\n" : "\n");
}

void write_copy_text(Output& out, const CatalogSideRecord& side) {
  out.write(side.fallback ? "fallback copy in " : "regular copy in ");
  out.write_path(archive_file_name(side.served_path));
}

// A block of text, built whole and written at once: a comparison of two
// large catalogs writes hundreds of thousands of them.
class Block {
public:
  // Clears the caller's string but does not replace it, so a sink that passes the same one each
  // time can reuse its storage. Both references must outlive the block.
  Block(std::string& text, const Output& out) : text_(text), out_(out) { text_.clear(); }

  // Appends without escaping, so it is for the program's own words; anything read from an archive
  // goes through put_text().
  void put(std::string_view own) { text_.append(own); }
  // Archive text, escaped when the output is a terminal.
  void put_text(std::string_view text) {
    if (out_.escapes()) {
      text_.append(out_.as_shown(text));
    } else {
      text_.append(text);
    }
  }
  void put_value(const OptionalText& text) {
    if (text) {
      put_text(*text);
    } else {
      put(kMissing);
    }
  }
  // "  LABEL        VALUE", or "OLD -> NEW" when the two differ.
  void field(std::string_view label, const OptionalText& old_text, const OptionalText& new_text) {
    constexpr std::string_view kPadding = "             "; // the widest label and two spaces
    put("  ");
    put(label);
    // Pads to a common column: "pose" (4) gets 9 spaces and "other_emote" (11) gets 2. A label
    // longer than the padding would make substr() throw.
    put(kPadding.substr(label.size()));
    put_value(old_text);
    // Optionals are compared, so a value missing on one side counts as a difference and prints as
    // "<missing> -> x", while one missing on both prints a single "<missing>".
    if (old_text != new_text) {
      put(" -> ");
      put_value(new_text);
    }
    put("\n");
  }
  // A field of a side that only one catalog has.
  void one(std::string_view label, const OptionalText& text) { field(label, text, text); }

private:
  std::string& text_;
  const Output& out_;
};

void put_token_fields(Block& block, const CatalogChange& change) {
  // With one side absent there is nothing to compare, so the present side's values print alone. At
  // least one side must be set, since the other is dereferenced unchecked.
  if (!change.old_token || !change.new_token) {
    const ResolvedRaduEmote& one = change.old_token ? *change.old_token : *change.new_token;
    block.one("pose", one.pose);
    block.one("my_emote", one.my_emote);
    block.one("other_emote", one.other_emote);
    return;
  }
  const ResolvedRaduEmote& a = *change.old_token;
  const ResolvedRaduEmote& b = *change.new_token;
  block.field("pose", a.pose, b.pose);
  block.field("my_emote", a.my_emote, b.my_emote);
  block.field("other_emote", a.other_emote, b.other_emote);
}

void put_pose_fields(Block& block, const CatalogChange& change) {
  // An absent side borrows the other's record. Both then hold equal values, and field() prints
  // each once without an arrow. At least one pose must be set.
  const auto& a = change.old_pose ? change.old_pose : change.new_pose;
  const auto& b = change.new_pose ? change.new_pose : change.old_pose;
  block.field("my_emote", a->my_emote, b->my_emote);
  block.field("other_emote", a->other_emote, b->other_emote);
  if (change.tokens.empty()) return;
  // Padded by hand to the column field() uses: 6 letters and 7 spaces.
  block.put("  tokens       ");
  bool first = true;
  for (const std::string_view token : change.tokens) {
    if (!first) block.put(", ");
    first = false;
    block.put_text(token);
  }
  block.put("\n");
}

void write_side_json(JsonWriter& json, const CatalogSideRecord& side) {
  json.begin_object(JsonWriter::Layout::Inline);
  json.field("source", side.source).field("served_by", side.served_by);
  json.field("fallback", side.fallback);
  json.end_object();
}

void write_pose_json(JsonWriter& json, const RaduEmotePose& pose) {
  json.begin_object(JsonWriter::Layout::Inline);
  json.field("pose", pose.pose).field("my_emote", pose.my_emote);
  json.field("other_emote", pose.other_emote);
  json.end_object();
}

} // namespace

// The result is a view into `path` and lives no longer than its text. "/data/a.xra" gives "a.xra",
// a path without a slash comes back whole, and one ending in a slash gives an empty name.
std::string_view archive_file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view catalog_change_name(CatalogChangeKind kind) {
  return kCatalogKindNames[static_cast<std::size_t>(kind)];
}

// Matches the whole name, case included; an unknown one gives nullopt, which leaves the error to
// the caller.
std::optional<CatalogChangeKind> catalog_change_kind(std::string_view name) {
  for (std::size_t i = 0; i < kCatalogKindNames.size(); ++i) {
    if (kCatalogKindNames[i] == name) return static_cast<CatalogChangeKind>(i);
  }
  return std::nullopt;
}

std::string_view token_step_name(TokenStep step) {
  return kStepNames[static_cast<std::size_t>(step)];
}

// The old side wins when both exist, so a renamed pose is keyed by its old name. One side of the
// matching subject must be set.
std::string_view CatalogChange::key() const noexcept {
  if (subject == CatalogSubject::Token) return old_token ? old_token->token : new_token->token;
  return old_pose ? old_pose->pose : new_pose->pose;
}

void CatalogTextSink::head(const CatalogDiffHead& head) {
  write_side_text(out_, "old", head.old_side);
  write_side_text(out_, "new", head.new_side);
  if (head.serving_changed) {
    out_.write("serving archive changed: ");
    write_copy_text(out_, head.old_side);
    out_.write(" -> ");
    write_copy_text(out_, head.new_side);
    out_.write("\n");
  }
  const CatalogCounts& c = head.counts;
  out_.print("tokens: {} added, {} removed, {} re-pointed, {} changed through their pose\n",
             c.tokens_added, c.tokens_removed, c.tokens_re_pointed, c.tokens_through_pose);
  out_.print("poses: {} added, {} removed, {} changed, {} renamed\n", c.poses_added,
             c.poses_removed, c.poses_changed, c.poses_renamed);
}

void CatalogTextSink::change(const CatalogChange& change) {
  Block block(block_, out_);
  block.put("\n");
  if (change.subject == CatalogSubject::Token) {
    // Text calls a changed token "re-pointed", as the counts line in head() does; the JSON sink
    // keeps "changed" for the same kind.
    block.put(change.kind == CatalogChangeKind::Changed ? std::string_view("re-pointed")
                                                        : catalog_change_name(change.kind));
    block.put(" token ");
    block.put_text(change.key());
    block.put("\n");
    put_token_fields(block, change);
  } else {
    block.put(catalog_change_name(change.kind));
    block.put(" pose ");
    block.put_text(change.key());
    // key() gave the old name, so the new one is added here. A rename must therefore carry
    // `new_pose`.
    if (change.kind == CatalogChangeKind::Renamed) {
      block.put(" -> ");
      block.put_text(change.new_pose->pose);
    }
    block.put("\n");
    put_pose_fields(block, change);
  }
  // `block_` is the string that the block filled through its reference.
  out_.write(block_);
}

void CatalogJsonSink::head(const CatalogDiffHead& head) {
  json_.begin_object();
  json_.key("old");
  write_side_json(json_, head.old_side);
  json_.key("new");
  write_side_json(json_, head.new_side);
  json_.field("serving_changed", head.serving_changed);
  const CatalogCounts& c = head.counts;
  json_.key("counts").begin_object(JsonWriter::Layout::Inline);
  json_.key("tokens").begin_object();
  json_.field("added", c.tokens_added).field("removed", c.tokens_removed);
  json_.field("re_pointed", c.tokens_re_pointed);
  json_.field("changed_through_pose", c.tokens_through_pose);
  json_.end_object();
  json_.key("poses").begin_object();
  json_.field("added", c.poses_added).field("removed", c.poses_removed);
  json_.field("changed", c.poses_changed).field("renamed", c.poses_renamed);
  json_.end_object();
  json_.end_object();
  // The array and the outer object stay open for change() to add elements; end() closes them, also
  // when there were no changes.
  json_.key("changes").begin_array();
}

void CatalogJsonSink::change(const CatalogChange& change) {
  json_.begin_object(JsonWriter::Layout::Inline);
  json_.field("change", catalog_change_name(change.kind));
  if (change.subject == CatalogSubject::Token) {
    json_.field("token", change.key());
    // An absent side leaves out its key instead of writing null, so an added token has only "new".
    if (change.old_token) {
      json_.key("old");
      write_token_json(json_, *change.old_token);
    }
    if (change.new_token) {
      json_.key("new");
      write_token_json(json_, *change.new_token);
    }
  } else {
    json_.field("pose", change.key());
    if (change.old_pose) {
      json_.key("old");
      write_pose_json(json_, *change.old_pose);
    }
    if (change.new_pose) {
      json_.key("new");
      write_pose_json(json_, *change.new_pose);
    }
    // Written even when empty, unlike the text form, which drops the line.
    json_.key("tokens").begin_array();
    for (const std::string_view token : change.tokens)
      json_.string(token);
    json_.end_array();
  }
  json_.end_object();
}

void CatalogJsonSink::end() {
  // Closes in reverse order of head(): first the "changes" array, then the outer object.
  json_.end_array();
  json_.end_object();
}

void write_token_step_text(Output& out, const TokenStepRecord& step) {
  std::string text;
  Block block(text, out);
  block.put_text(step.build);
  block.put(": ");
  block.put(token_step_name(step.step));
  block.put("\n");
  // Without a resolution the record is just its heading line, such as "BUILD: disappears".
  if (step.resolved) {
    block.one("pose", step.resolved->pose);
    block.one("my_emote", step.resolved->my_emote);
    block.one("other_emote", step.resolved->other_emote);
  }
  out.write(text);
}

void write_token_step_json(JsonWriter& json, const TokenStepRecord& step) {
  json.begin_object(JsonWriter::Layout::Inline);
  json.field("build", step.build).field("change", token_step_name(step.step));
  json.key("resolution");
  if (step.resolved) {
    write_token_json(json, *step.resolved);
  } else {
    // The key is already written and needs a value, so a step without a resolution gets an
    // explicit null.
    json.null();
  }
  json.end_object();
}

} // namespace xra
