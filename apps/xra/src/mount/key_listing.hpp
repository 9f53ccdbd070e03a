#pragma once

#include "mount/stack_tree.hpp"

#include <memory>

namespace xra::mount {

// A key of a namespace directory as a listing shows it.
struct ListedKey {
  std::uint32_t file_id;
  quellmark_dat::XraEntry entry; // the served record
  std::size_t source;            // its archive's mount position
  bool shadows;                  // another archive holds the key too
};

// The keys of one namespace directory in id order: the stack's merged walk
// over the archives holding the namespace, from their sorted indexes, a
// block of records at a time.
class KeyListing {
public:
  KeyListing(const StackTree& tree, std::uint32_t directory)
      : tree_(&tree), directory_(directory) {}

  // Starts over at the first key whose id is `from` or more.
  std::expected<void, quellmark_content::Error> start(std::uint64_t from);
  // The next key; nothing after the last.
  std::expected<std::optional<ListedKey>, quellmark_content::Error> next();

private:
  const StackTree* tree_;
  std::uint32_t directory_;
  std::unique_ptr<quellmark_content::ResolvedView> view_;
  bool ended_ = false;
};

} // namespace xra::mount
