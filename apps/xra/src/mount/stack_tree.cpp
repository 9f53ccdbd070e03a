/*
 * Turns a stack of archives into a directory tree and finds keys, copies and index records in it.
 * build() comes first: it fills the directories from the namespace lists, and the per-archive
 * vectors, which are all indexed by mount position. Directories go by their index, with 0 the
 * root, and child() and directory_of() search the sorted child lists build() leaves. key() bisects
 * the index of each archive holding a directory's namespace and lets a serving rule choose among
 * the copies, while record() maps a stack-wide number back to one archive.
 */
#include "mount/stack_tree.hpp"

#include "archive/extract_names.hpp"
#include "mount/inodes.hpp"

#include "quellmark_dat/resource_source.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fmt/format.h>
#include <map>

namespace xra::mount {

using quellmark_content::Error;
using quellmark_content::ViewSource;
using quellmark_dat::XraEntry;

namespace {

// The record of `file_id` in `span` and its position, by bisection over
// the sorted span.
std::expected<std::optional<std::pair<std::uint32_t, XraEntry>>, quellmark_dat::DatError>
find_record(const quellmark_dat::XraReader& reader, const quellmark_dat::NamespaceSpan& span,
            std::uint32_t file_id) {
  // The range left is [lo, hi), in positions of the whole index, not of the span. With start_index
  // 100 and 8 entries the first probe is 104: a smaller id there moves lo to 105, a larger one
  // moves hi to 104.
  std::uint32_t lo = span.start_index;
  std::uint32_t hi = span.start_index + span.entry_count; // one past
  XraEntry entry{};
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (auto read = reader.read_entries(mid, std::span(&entry, 1)); !read) {
      return std::unexpected(std::move(read.error()));
    }
    if (entry.file_id == file_id) return std::pair{mid, entry};
    if (entry.file_id < file_id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return std::nullopt;
}

std::string file_name_of(const std::string& native) {
  return std::filesystem::path(native).filename().native();
}

} // namespace

std::expected<StackTree, Error> StackTree::build(std::vector<ViewSource> sources) {
  StackTree tree(std::move(sources));
  // Children by name while building; sorted vectors afterwards.
  std::vector<std::map<std::string, std::uint32_t>> children(1);
  // Directory 0 is the root. The local list and directories_ grow together, so one index names the
  // same directory in both.
  tree.directories_.emplace_back();
  std::uint64_t records = 0;
  for (std::size_t s = 0; s < tree.sources_.size(); ++s) {
    const ViewSource& source = tree.sources_[s];
    // Stored before this archive's count is added: counts of 3, 0 and 5 give first numbers 0, 3
    // and 3.
    tree.first_record_.push_back(records);
    records += source.reader->header().entry_count;
    if (records >= kMaxRecords) return std::unexpected(Error("the stack holds too many records"));
    tree.copy_names_.push_back(fmt::format("{}-{}", s + 1, file_name_of(source.native)));
    const auto status = source.reader->opened_status();
    tree.modified_ns_.push_back(status ? status->modified_ns : 0);
    tree.newest_ns_ = std::max(tree.newest_ns_, tree.modified_ns_.back());
    // Made absolute against the working directory of this moment, because written_since_mounted()
    // looks the path up later. If that fails, the path is kept as given.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(source.native, ec);
    tree.absolute_paths_.push_back(ec ? std::filesystem::path(source.native) : std::move(absolute));

    for (const auto& span : source.reader->namespace_spans()) {
      // As extract: a namespace without entries makes no directory.
      if (span.entry_count == 0) continue;
      std::uint32_t at = 0;
      for (std::string& name : namespace_directories(span.namespace_.as_str())) {
        // A new name gets the index of the slot appended below; a known one leads to its existing
        // directory, so labels with the same first names share those directories.
        auto [it, added] =
            children[at].try_emplace(std::move(name), static_cast<std::uint32_t>(children.size()));
        if (added) {
          if (children.size() >= kMaxDirectories) {
            return std::unexpected(Error("the stack has too many namespaces"));
          }
          children.emplace_back();
          tree.directories_.emplace_back();
          tree.directories_.back().parent = at;
        }
        at = it->second;
      }
      // Taken only after the walk, since appending to directories_ can move its elements and leave
      // a reference dangling.
      TreeDirectory& directory = tree.directories_[at];
      // One label per directory: the names give the label back.
      if (directory.label == nullptr) directory.label = &span.namespace_;
      // Sources are visited in mount order, so holders are in that order too, and key() passes it
      // on to its copies. The pointer leads into the reader's span list, so the reader must live
      // as long as the tree.
      directory.holders.push_back({s, &span});
    }
  }
  // The maps iterate in byte order of the names, which child() needs for its binary search.
  for (std::size_t d = 0; d < children.size(); ++d) {
    auto& list = tree.directories_[d].children;
    list.reserve(children[d].size());
    for (auto& [name, index] : children[d])
      list.emplace_back(name, index);
  }
  return tree;
}

std::optional<std::uint32_t> StackTree::child(std::uint32_t parent, std::string_view name) const {
  const auto& list = directories_[parent].children;
  const auto it =
      std::lower_bound(list.begin(), list.end(), name,
                       [](const auto& entry, std::string_view n) { return entry.first < n; });
  if (it == list.end() || it->first != name) return std::nullopt;
  return it->second;
}

// The directory found may be only a parent of others, so a result does not prove that an archive
// has this namespace.
std::optional<std::uint32_t> StackTree::directory_of(std::string_view label) const {
  std::uint32_t at = 0;
  for (const std::string& name : namespace_directories(label)) {
    const auto next = child(at, name);
    if (!next) return std::nullopt;
    at = *next;
  }
  return at;
}

std::expected<std::optional<KeyCopies>, Error> StackTree::key(std::uint32_t directory,
                                                              std::uint32_t file_id) const {
  KeyCopies found;
  quellmark_dat::ServingRule rule;
  for (const NamespaceHolder& holder : directories_[directory].holders) {
    const ViewSource& source = sources_[holder.source];
    auto record = find_record(*source.reader, *holder.span, file_id);
    if (!record) {
      return std::unexpected(Error::from_dat(record.error())
                                 .context(fmt::format("failed to look up {} in XRA archive {}",
                                                      key_text(directory, file_id), source.shown)));
    }
    if (!*record) continue;
    const XraEntry& entry = (*record)->second;
    found.copies.push_back({holder.source, (*record)->first, entry});
    rule.offer({holder.source, {file_id, entry.size, entry.fallback()}});
  }
  if (found.copies.empty()) return std::nullopt;
  const quellmark_dat::Serving& serving = rule.decision();
  // The rule answers with a mount position, while found.served indexes the copies: with copies
  // from sources 0, 2 and 5 and source 2 serving, it becomes 1.
  for (std::size_t i = 0; i < found.copies.size(); ++i) {
    if (found.copies[i].source == serving.served) found.served = i;
  }
  found.reason = serving.reason;
  return found;
}

// The reverse of record_number(). upper_bound passes over equal starts, so archives without
// records are skipped: with starts 0, 3 and 3, number 3 is position 0 of source 2.
std::expected<std::optional<KeyCopy>, Error> StackTree::record(std::uint64_t number) const {
  const auto after = std::upper_bound(first_record_.begin(), first_record_.end(), number);
  if (after == first_record_.begin()) return std::nullopt;
  const auto source = static_cast<std::size_t>(after - first_record_.begin() - 1);
  const std::uint64_t position = number - first_record_[source];
  const auto& reader = *sources_[source].reader;
  if (position >= reader.header().entry_count) return std::nullopt;
  XraEntry entry{};
  if (auto read = reader.read_entries(static_cast<std::uint32_t>(position), std::span(&entry, 1));
      !read) {
    return std::unexpected(Error::from_dat(read.error())
                               .context(fmt::format("failed to read index record {} of XRA "
                                                    "archive {}",
                                                    position, sources_[source].shown)));
  }
  return KeyCopy{source, static_cast<std::uint32_t>(position), entry};
}

std::optional<std::size_t> StackTree::source_of_copy(std::string_view name) const {
  std::size_t number = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (ec != std::errc() || number == 0 || number > copy_names_.size()) return std::nullopt;
  // The number alone does not settle it: "01-a.xra" parses as 1 but differs from the "1-a.xra"
  // that build() made.
  if (copy_names_[number - 1] != name) return std::nullopt;
  (void)end;
  return number - 1;
}

bool StackTree::written_since_mounted(std::size_t source) const {
  const auto opened = sources_[source].reader->opened_status();
  const auto now = quellmark_dat::FileStatus::at(absolute_paths_[source]);
  // If either status is unavailable the answer is false, not an error.
  return opened && now && now->device == opened->device && now->inode == opened->inode &&
         (now->size != opened->size || now->modified_ns != opened->modified_ns);
}

std::string StackTree::key_text(std::uint32_t directory, std::uint32_t file_id) const {
  const auto* label = directories_[directory].label;
  return quellmark_dat::key_text({label ? label->as_str() : std::string_view(), file_id});
}

} // namespace xra::mount
