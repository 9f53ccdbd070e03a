/*
 * Lists one namespace directory's keys by walking a merged view of its archives. start() must
 * succeed before next(), which uses the view it builds.
 */
#include "mount/key_listing.hpp"

namespace xra::mount {

using quellmark_content::Error;
using quellmark_content::ViewSource;

std::expected<void, Error> KeyListing::start(std::uint64_t from) {
  const TreeDirectory& directory = tree_->directory(directory_);
  // A directory without a label is no namespace itself, so it lists no keys.
  ended_ = directory.label == nullptr;
  view_.reset();
  if (ended_) return {};
  // Only the archives holding the namespace take part.
  std::vector<ViewSource> sources;
  sources.reserve(directory.holders.size());
  for (const NamespaceHolder& holder : directory.holders)
    sources.push_back(tree_->sources()[holder.source]);
  view_ = std::make_unique<quellmark_content::ResolvedView>(std::move(sources));
  return view_->seek(*directory.label, from);
}

std::expected<std::optional<ListedKey>, Error> KeyListing::next() {
  if (ended_) return std::nullopt;
  auto served = view_->advance();
  if (!served) return std::unexpected(std::move(served.error()));
  const TreeDirectory& directory = tree_->directory(directory_);
  // The walk can run on into another namespace, which ends the listing too.
  if (*served == nullptr || *(*served)->namespace_ != *directory.label) {
    ended_ = true;
    return std::nullopt;
  }
  const quellmark_content::ServedEntry& entry = **served;
  // entry.source counts within holders, the order start() used: with holders at mount positions 1
  // and 4, source 1 means position 4.
  return ListedKey{entry.entry.file_id, entry.entry, directory.holders[entry.source].source,
                   view_->holders().size() > 1};
}

} // namespace xra::mount
