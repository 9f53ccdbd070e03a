/*
 * Renders one key's difference between two sides, either as a JSON object or as a text line. For
 * JSON, write_diff_head opens the document, write_change_json adds one element per change, and the
 * caller then closes the array and the outer object. Both forms walk kFieldNames and test the
 * record's bits against it, so they list differences in the same order.
 */
#include "answers/diff_change.hpp"

#include "answers/entry_record.hpp"

#include "quellmark_dat/resource_source.hpp"
#include "tool_common/entry_text.hpp"

#include <array>
#include <fmt/format.h>
#include <string>
#include <utility>
#include <vector>

namespace xra {

using tool_common::JsonWriter;

namespace {

// Indexed by the value of ChangeKind, so the order must follow the enumerators; change_kind turns
// a position back into a kind.
constexpr std::array<std::string_view, 3> kKindNames = {"added", "removed", "changed"};

// In the order a change lists them.
constexpr std::array<std::pair<DiffField, std::string_view>, 5> kFieldNames = {{
    {kDiffSize, "size"},
    {kDiffStoredSize, "stored_size"},
    {kDiffFlags, "flags"},
    {kDiffTypeId, "type_id"},
    {kDiffContents, "contents"},
}};

void copy_json(JsonWriter& json, const CopyRecord& copy) {
  json.begin_object(JsonWriter::Layout::Inline);
  json.field("archive", copy.archive);
  // The label can be empty because kComparedCopy does not include Namespace; the key is written
  // once, on the change around both copies.
  write_entry_fields(json, {}, *copy.entry, kComparedCopy);
  if (copy.index) json.field("index", *copy.index);
  json.end_object();
}

// The difference named `field` as the text shows it.
std::string difference_text(DiffField field, const quellmark_dat::XraEntry& a,
                            const quellmark_dat::XraEntry& b) {
  switch (field) {
  case kDiffSize:
    return fmt::format("size {} -> {}", a.size, b.size);
  case kDiffStoredSize:
    return fmt::format("stored size {} -> {}", a.comp_size, b.comp_size);
  case kDiffFlags:
    return fmt::format("flags {} -> {}", tool_common::flag_names(a.flags),
                       tool_common::flag_names(b.flags));
  case kDiffTypeId:
    return fmt::format("type 0x{:X} -> 0x{:X}", a.type_id, b.type_id);
  // Contents have no short value to show for each side, so this case leaves the switch and yields
  // the bare word.
  case kDiffContents:
    break;
  }
  return "contents";
}

} // namespace

std::string_view change_name(ChangeKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<ChangeKind> change_kind(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    // The match is exact and case-sensitive, so "Added" gives no kind.
    if (kKindNames[i] == name) return static_cast<ChangeKind>(i);
  }
  return std::nullopt;
}

void write_diff_head(JsonWriter& json, std::string_view old_shown, std::string_view new_shown,
                     bool stored) {
  json.begin_object();
  json.field("old", old_shown).field("new", new_shown);
  json.field("compared", stored ? "stored bytes" : "contents");
  // The array and the object around it stay open for the changes that follow.
  json.key("changes").begin_array();
}

void write_change_json(JsonWriter& json, const DiffChangeRecord& change) {
  json.begin_object(JsonWriter::Layout::Inline);
  json.field("change", change_name(change.kind));
  write_key_fields(json, change.label, change.file_id);
  if (change.kind == ChangeKind::Changed) {
    json.key("differences").begin_array(JsonWriter::Layout::Inline);
    // Fields of 17, which is 1 + 16, give "size" and "contents".
    for (const auto& [bit, name] : kFieldNames) {
      if ((change.fields & bit) != 0) json.string(name);
    }
    json.end_array();
  }
  if (change.old_copy != nullptr) {
    json.key("old");
    copy_json(json, *change.old_copy);
  }
  if (change.new_copy != nullptr) {
    json.key("new");
    copy_json(json, *change.new_copy);
  }
  json.end_object();
}

void write_change_text(tool_common::Output& out, const DiffChangeRecord& change) {
  const std::string key = out.as_shown(quellmark_dat::key_text({change.label, change.file_id}));
  if (change.kind != ChangeKind::Changed) {
    out.write(fmt::format("{} {}\n", change_name(change.kind), key));
    return;
  }
  // A changed record must carry both copies, since each difference is worded from the two entries.
  std::vector<std::string> texts;
  for (const auto& [bit, name] : kFieldNames) {
    if ((change.fields & bit) != 0) {
      texts.push_back(difference_text(bit, *change.old_copy->entry, *change.new_copy->entry));
    }
  }
  out.write(fmt::format("changed {}: {}\n", key, fmt::join(texts, ", ")));
}

} // namespace xra
