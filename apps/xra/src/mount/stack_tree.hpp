#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_content/resolved_view.hpp"
#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/layered_resolver.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xra::mount {

// An archive with entries in a directory's namespace.
struct NamespaceHolder {
  std::size_t source; // mount position
  const quellmark_dat::NamespaceSpan* span;
};

// A directory of the tree: a namespace's, or only a parent of others.
struct TreeDirectory {
  std::uint32_t parent = 0;
  std::vector<std::pair<std::string, std::uint32_t>> children; // by name
  // The namespace whose keys are files here, and its archives in mount
  // order; no label: a directory only on the way to others.
  const quellmark_dat::ResourceNamespace* label = nullptr;
  std::vector<NamespaceHolder> holders;
};

// One archive's record of a key.
struct KeyCopy {
  std::size_t source;     // mount position
  std::uint32_t position; // in the archive's index
  quellmark_dat::XraEntry entry;
};

// Every copy of a key, and the one that serves.
struct KeyCopies {
  std::vector<KeyCopy> copies; // mount order
  std::size_t served = 0;      // in copies
  quellmark_dat::ServingReason reason = quellmark_dat::ServingReason::FirstRegularCopy;

  const KeyCopy& served_copy() const { return copies[served]; }
};

// The directory tree of a mounted stack. Built from the archives'
// namespace lists alone, so it costs the same for a thousand keys as for a
// million; keys are looked up in the indexes when asked for.
class StackTree {
public:
  static std::expected<StackTree, quellmark_content::Error>
  build(std::vector<quellmark_content::ViewSource> sources);

  const std::vector<quellmark_content::ViewSource>& sources() const noexcept { return sources_; }
  const TreeDirectory& directory(std::uint32_t index) const { return directories_[index]; }
  std::size_t directory_count() const noexcept { return directories_.size(); }
  // The directory of a namespace label, when the stack has one.
  std::optional<std::uint32_t> directory_of(std::string_view label) const;
  // The subdirectory `name` of `parent`.
  std::optional<std::uint32_t> child(std::uint32_t parent, std::string_view name) const;

  // The copies of the key `file_id` of a namespace directory; nothing when
  // no archive holds it. A failed index read is an error: the served copy
  // could be the one that did not read.
  std::expected<std::optional<KeyCopies>, quellmark_content::Error>
  key(std::uint32_t directory, std::uint32_t file_id) const;

  // Index records numbered across the stack, archive after archive.
  std::uint64_t record_number(std::size_t source, std::uint32_t position) const {
    return first_record_[source] + position;
  }
  // The record numbered so; nothing past the last.
  std::expected<std::optional<KeyCopy>, quellmark_content::Error>
  record(std::uint64_t number) const;

  // A copy's name in ID.copies: "N-NAME", N the archive's mount position
  // from 1, NAME its file name.
  const std::string& copy_name(std::size_t source) const { return copy_names_[source]; }
  std::optional<std::size_t> source_of_copy(std::string_view name) const;

  // The archive's last write when it was opened, in ns since the epoch.
  std::int64_t modified_ns(std::size_t source) const { return modified_ns_[source]; }
  // The latest of them: the directories' time.
  std::int64_t newest_ns() const noexcept { return newest_ns_; }

  // Whether the archive's file was written to since it was opened: its
  // index may no longer describe what it holds. A file replaced by a
  // rename was not; it is still read as opened.
  bool written_since_mounted(std::size_t source) const;

  // "label:0xID", for messages.
  std::string key_text(std::uint32_t directory, std::uint32_t file_id) const;

private:
  explicit StackTree(std::vector<quellmark_content::ViewSource> sources)
      : sources_(std::move(sources)) {}

  std::vector<quellmark_content::ViewSource> sources_;
  std::vector<TreeDirectory> directories_;
  std::vector<std::uint64_t> first_record_; // per source
  std::vector<std::string> copy_names_;
  std::vector<std::int64_t> modified_ns_;
  std::vector<std::filesystem::path> absolute_paths_; // a daemon leaves its directory
  std::int64_t newest_ns_ = 0;
};

} // namespace xra::mount
