/*
 * Compares two sides once and answers every page, count and filter from what was kept. write_diff
 * chooses the sides and starts the walk, which reports each difference through only_in or changed;
 * both pass it to add, which files it under its label. page_json filters the kept changes and
 * looks up in the archives only the entries of the rows it writes. The result stays in the cache
 * until a different pair is compared, so paging through one pair costs no second walk.
 */
#include "serve/api/diff.hpp"

#include "answers/entry_record.hpp"
#include "serve/api/answers.hpp"
#include "serve/transport/json_answer.hpp"
#include "tool_common/json_writer.hpp"

#include "quellmark_dat/display_path.hpp"

#include <fmt/format.h>

namespace xra {

using quellmark_content::Error;
using quellmark_content::ViewSource;

namespace {

// The kind's value is an index into Counts, and page_json casts the index back to a kind, so the
// kinds have to keep the values 0 to 2.
std::size_t slot_of(ChangeKind kind) {
  return static_cast<std::size_t>(kind);
}

} // namespace

DiffChanges::DiffChanges(std::string key, NumberedSide old_side, NumberedSide new_side)
    : key_(std::move(key)), old_(std::move(old_side)), new_(std::move(new_side)) {}

std::expected<std::unique_ptr<DiffChanges>, Error>
DiffChanges::run(std::string key, NumberedSide old_side, NumberedSide new_side) {
  // The constructor is private, which std::make_unique could not call. The object must exist
  // before the walk, as it is also the receiver of the changes.
  std::unique_ptr<DiffChanges> changes(
      new DiffChanges(std::move(key), std::move(old_side), std::move(new_side)));
  // The walk takes its own handles on the readers; ours stay for the pages.
  auto walked = walk_view_diff(changes->old_.side, changes->new_.side, false, *changes);
  // Changes gathered before the failure go away with the object, so a partial diff is never
  // returned.
  if (!walked) return std::unexpected(std::move(walked.error()));
  return changes;
}

void DiffChanges::add(std::string_view label, Change change) {
  // Comparing with the last label is enough while a label's changes arrive together. If one came
  // back after another, it would be listed twice and page_json's filter would find only the later
  // of the two. The counts grow in step with the labels, so one index serves both.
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
  // The side without a copy gets source 0, which is also a real source's index, so the kind has to
  // be checked before a source is used. The label index is a placeholder that add fills in.
  const auto source = static_cast<std::uint32_t>(copy.source);
  add(copy.label, {copy.entry.file_id, 0, added ? 0 : source, added ? source : 0,
                   added ? ChangeKind::Added : ChangeKind::Removed, 0});
}

void DiffChanges::changed(const DiffCopy& old_copy, const DiffCopy& new_copy, std::uint8_t fields) {
  // One key is kept for both copies, and page_json looks each of them up by it.
  add(new_copy.label, {new_copy.entry.file_id, 0, static_cast<std::uint32_t>(old_copy.source),
                       static_cast<std::uint32_t>(new_copy.source), ChangeKind::Changed, fields});
}

std::expected<CopyRecord, Error> DiffChanges::copy(const NumberedSide& side, std::uint32_t source,
                                                   std::string_view label, std::uint32_t file_id,
                                                   quellmark_dat::XraEntry& entry) const {
  // The source indexes the side's archives and its numbers alike, so the two lists must stay the
  // same length and order.
  const ViewSource& archive = side.side.sources[source];
  auto found = archive.reader->find_entry_in_namespace(label, file_id);
  if (!found) {
    return std::unexpected(
        Error::from_dat(found.error())
            .context(fmt::format("failed to look up {} in {}",
                                 quellmark_dat::key_text({label, file_id}), archive.shown)));
  }
  entry = *found;
  // The record points at the caller's entry, which must live until the record has been written.
  return CopyRecord{archive.shown, &entry, side.numbers[source]};
}

std::expected<void, Error> DiffChanges::page_json(tool_common::JsonWriter& json,
                                                  std::optional<ChangeKind> kind,
                                                  std::string_view label, std::uint64_t offset,
                                                  std::uint64_t limit) const {
  // Returns the writer so that the caller can close the object in the same chain.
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
  // An empty label leaves the filter unset. Otherwise it starts one past the last label, an index
  // that no change carries.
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
    // Matches are counted from 1: with offset 100 and limit 50, the 101st to the 150th are
    // written. The loop goes on past the page because the total covers every match.
    if (total <= offset || total > offset + limit) continue;
    const std::string_view name = labels_[c.label];
    DiffChangeRecord change{c.kind, name, c.file_id, c.fields};
    // Declared outside the branches below because the copy records point at them until the row is
    // written.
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

namespace {

// One side of a diff from the readers mounted at start, as every other
// answer reads: the stack of `from`, or only its archive `only`.
NumberedSide numbered_side(const Mount& mount, const Slot& from, std::optional<std::size_t> only,
                           std::string shown) {
  // The numbers are the mount's, not the side's: if the stack has 3 archives, the second archive
  // of the compared stack is number 4. Each source is added together with its number, which keeps
  // the lists in step.
  NumberedSide made{{{}, std::move(shown)}, {}};
  const auto& sources = from.stack->sources();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (only && *only != i) continue;
    made.side.sources.push_back({mount.shown(from.first + i), sources[i].reader()});
    made.numbers.push_back(from.first + i);
  }
  return made;
}

// The two sides the query names: two archives, or the command line's pair.
std::expected<std::pair<NumberedSide, NumberedSide>, HttpAnswer>
diff_sides(const Mount& mount, const DiffQuery& query) {
  // Without a pair the command line's two stacks are compared. A missing second path is the
  // client's mistake, 400, while one that could not be mounted is a 500.
  if (!query.pair) {
    if (!mount.other_path())
      return std::unexpected(failure(400, "choose two archives of the stack"));
    if (!mount.other()) return std::unexpected(failure(500, mount.other_error()));
    const auto& stack = mount.stack();
    return std::pair{numbered_side(mount, {&stack, 0, 0}, std::nullopt,
                                   quellmark_dat::display_path(mount.stack_path())),
                     numbered_side(mount, {mount.other(), stack.sources().size(), 0}, std::nullopt,
                                   quellmark_dat::display_path(*mount.other_path()))};
  }
  // A slot splits the mount's number into a stack and a place in it, so the two archives may come
  // from either stack. The place then limits each side to that one archive.
  const auto a = mount.slot(query.pair->first);
  const auto b = mount.slot(query.pair->second);
  if (!a || !b) return std::unexpected(failure(404, "no such archive"));
  return std::pair{numbered_side(mount, *a, a->local, mount.shown(query.pair->first)),
                   numbered_side(mount, *b, b->local, mount.shown(query.pair->second))};
}

} // namespace

Written write_diff(const Mount& mount, MountCache& cache, const DiffQuery& query,
                   tool_common::JsonWriter& json) {
  // The order counts: "1:2" and "2:1" are different diffs, as old and new change places. The kind,
  // label and page are left out, so changing them reuses the kept diff.
  const std::string key =
      query.pair ? fmt::format("{}:{}", query.pair->first, query.pair->second) : "cli";
  if (!cache.diff || cache.diff->key() != key) {
    auto sides = diff_sides(mount, query);
    if (!sides) return std::unexpected(std::move(sides.error()));
    // Dropped only once the sides are known, so a refused query keeps the earlier diff. If the
    // walk then fails, the cache stays empty and the next request compares again.
    cache.diff.reset(); // one diff held at a time
    auto run = DiffChanges::run(key, std::move(sides->first), std::move(sides->second));
    if (!run) return std::unexpected(failure(500, run.error()));
    cache.diff = std::move(*run);
  }
  // Opened only once there is a diff, so the refusals above leave nothing in the writer.
  json.begin_object();
  auto page =
      cache.diff->page_json(json, query.kind, query.label, query.page.offset, query.page.rows());
  if (!page) return std::unexpected(failure(500, page.error()));
  json.end_object();
  return {};
}

} // namespace xra
