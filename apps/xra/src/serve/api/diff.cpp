#include "serve/api/diff.hpp"

#include "answers/entry_record.hpp"
#include "serve/api/answer.hpp"
#include "serve/api/content.hpp"
#include "serve/transport/url.hpp"
#include "tool_common/json_writer.hpp"

#include "quellmark_dat/display_path.hpp"

#include <fmt/format.h>

namespace xra {

using quellmark_content::Error;
using quellmark_content::ViewSource;

namespace {

std::size_t slot_of(ChangeKind kind) {
  return static_cast<std::size_t>(kind);
}

} // namespace

DiffChanges::DiffChanges(std::string key, NumberedSide old_side, NumberedSide new_side)
    : key_(std::move(key)), old_(std::move(old_side)), new_(std::move(new_side)) {}

std::expected<std::unique_ptr<DiffChanges>, Error>
DiffChanges::run(std::string key, NumberedSide old_side, NumberedSide new_side) {
  std::unique_ptr<DiffChanges> changes(
      new DiffChanges(std::move(key), std::move(old_side), std::move(new_side)));
  // The walk takes its own handles on the readers; ours stay for the pages.
  auto walked = walk_view_diff(changes->old_.side, changes->new_.side, false, *changes);
  if (!walked) return std::unexpected(std::move(walked.error()));
  return changes;
}

void DiffChanges::add(std::string_view label, Change change) {
  if (labels_.empty() || labels_.back() != label) {
    labels_.emplace_back(label);
    label_counts_.push_back({});
  }
  change.label = static_cast<std::uint32_t>(labels_.size() - 1);
  ++counts_[slot_of(change.kind)];
  ++label_counts_.back()[slot_of(change.kind)];
  changes_.push_back(change);
}

void DiffChanges::only_in(const DiffCopy& copy, bool added) {
  const auto source = static_cast<std::uint32_t>(copy.source);
  add(copy.label, {copy.entry.file_id, 0, added ? 0 : source, added ? source : 0,
                   added ? ChangeKind::Added : ChangeKind::Removed, 0});
}

void DiffChanges::changed(const DiffCopy& old_copy, const DiffCopy& new_copy, std::uint8_t fields) {
  add(new_copy.label, {new_copy.entry.file_id, 0, static_cast<std::uint32_t>(old_copy.source),
                       static_cast<std::uint32_t>(new_copy.source), ChangeKind::Changed, fields});
}

std::expected<CopyRecord, Error> DiffChanges::copy(const NumberedSide& side, std::uint32_t source,
                                                   std::string_view label, std::uint32_t file_id,
                                                   quellmark_dat::XraEntry& entry) const {
  const ViewSource& archive = side.side.sources[source];
  auto found = archive.reader->find_entry_in_namespace(label, file_id);
  if (!found) {
    return std::unexpected(
        Error::from_dat(found.error())
            .context(fmt::format("failed to look up {} in {}",
                                 quellmark_dat::key_text({label, file_id}), archive.shown)));
  }
  entry = *found;
  return CopyRecord{archive.shown, &entry, side.numbers[source]};
}

std::expected<void, Error> DiffChanges::page_json(tool_common::JsonWriter& json,
                                                  std::optional<ChangeKind> kind,
                                                  std::string_view label, std::uint64_t offset,
                                                  std::uint64_t limit) const {
  const auto counts = [&](const Counts& c) -> tool_common::JsonWriter& {
    for (std::size_t i = 0; i < c.size(); ++i)
      json.field(change_name(static_cast<ChangeKind>(i)), c[i]);
    return json;
  };
  json.field("old", old_.side.shown).field("new", new_.side.shown).field("compared", "contents");
  json.key("counts").begin_object();
  counts(counts_).end_object();
  json.key("namespaces").begin_array();
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    json.begin_object().field("label", labels_[i]);
    counts(label_counts_[i]).end_object();
  }
  json.end_array();

  // A label no change has matches nothing.
  std::optional<std::uint32_t> only;
  if (!label.empty()) {
    only = static_cast<std::uint32_t>(labels_.size());
    for (std::size_t i = 0; i < labels_.size(); ++i) {
      if (labels_[i] == label) only = static_cast<std::uint32_t>(i);
    }
  }
  json.key("changes").begin_array();
  std::uint64_t total = 0;
  for (const Change& c : changes_) {
    if ((kind && c.kind != *kind) || (only && c.label != *only)) continue;
    ++total;
    if (total <= offset || total > offset + limit) continue;
    const std::string_view name = labels_[c.label];
    DiffChangeRecord change{c.kind, name, c.file_id, c.fields};
    quellmark_dat::XraEntry old_entry{};
    quellmark_dat::XraEntry new_entry{};
    std::expected<CopyRecord, Error> old_copy, new_copy;
    if (c.kind != ChangeKind::Added) {
      old_copy = copy(old_, c.old_source, name, c.file_id, old_entry);
      if (!old_copy) return std::unexpected(std::move(old_copy.error()));
      change.old_copy = &*old_copy;
    }
    if (c.kind != ChangeKind::Removed) {
      new_copy = copy(new_, c.new_source, name, c.file_id, new_entry);
      if (!new_copy) return std::unexpected(std::move(new_copy.error()));
      change.new_copy = &*new_copy;
    }
    write_change_json(json, change);
  }
  json.end_array().field("total", total).field("offset", offset).field("limit", limit);
  return {};
}

HttpAnswer ServeContent::diff(std::string_view query) const {
  const auto old_index = number_param(query, "old", UINT64_MAX);
  const auto new_index = number_param(query, "new", UINT64_MAX);
  if (!old_index || !new_index) return failure(400, "old and new are archive indexes");
  if ((*old_index == UINT64_MAX) != (*new_index == UINT64_MAX)) {
    return failure(400, "a diff needs both old and new");
  }
  const std::string kind_name = query_param(query, "kind").value_or("");
  const auto kind = change_kind(kind_name);
  if (!kind_name.empty() && !kind) return failure(400, "kind is added, removed or changed");
  const std::string label = query_param(query, "ns").value_or("");
  const auto offset = number_param(query, "offset", 0);
  const auto limit = number_param(query, "limit", 100);
  if (!offset || !limit) return failure(400, "offset and limit are whole numbers");

  // Each side from the readers mounted at start, as every other answer.
  const auto side = [&](const Slot& from, std::optional<std::size_t> only, std::string shown) {
    NumberedSide made{{{}, std::move(shown)}, {}};
    const auto& sources = from.stack->sources();
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (only && *only != i) continue;
      made.side.sources.push_back({shown_[from.first + i], sources[i].reader()});
      made.numbers.push_back(from.first + i);
    }
    return made;
  };
  std::string key;
  if (*old_index == UINT64_MAX) {
    if (!other_path_) return failure(400, "choose two archives of the stack");
    if (!other_) return failure(500, *other_error_);
    key = "cli";
  } else {
    if (!slot(*old_index) || !slot(*new_index)) return failure(404, "no such archive");
    key = fmt::format("{}:{}", *old_index, *new_index);
  }
  if (!diff_cache_ || diff_cache_->key() != key) {
    std::pair<NumberedSide, NumberedSide> pair;
    if (key == "cli") {
      pair = {side({&repository_, 0, 0}, std::nullopt, quellmark_dat::display_path(stack_path_)),
              side({&*other_, repository_.sources().size(), 0}, std::nullopt,
                   quellmark_dat::display_path(*other_path_))};
    } else {
      const Slot a = *slot(*old_index);
      const Slot b = *slot(*new_index);
      pair = {side(a, a.local, shown_[*old_index]), side(b, b.local, shown_[*new_index])};
    }
    diff_cache_.reset(); // one diff held at a time
    auto run = DiffChanges::run(key, std::move(pair.first), std::move(pair.second));
    if (!run) return failure(500, run.error());
    diff_cache_ = std::move(*run);
  }
  tool_common::JsonWriter json;
  json.begin_object();
  auto page = diff_cache_->page_json(json, kind, label, *offset, std::min(*limit, kMaxPage));
  if (!page) return failure(500, page.error());
  json.end_object();
  return ok(json);
}

} // namespace xra
