#pragma once

#include "quellmark_dat/resource_source.hpp"

#include <vector>

namespace quellmark_dat {

// An ordered stack of sources: the first source holding a non-fallback
// resource for a key answers it; otherwise the first holding a fallback one.
class LayeredResourceResolver {
public:
  // The sources, asked in this order.
  explicit LayeredResourceResolver(std::vector<SharedResourceSource> sources)
      : sources_(std::move(sources)) {}

  // The chosen source's metadata for the key; absent when no source holds it.
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const;
  // Only the chosen source's failure is reported; NotFound when none holds it.
  std::expected<Bytes, DatError> get_file_by_key(const ResourceKey& key) const;

  // The sources in order.
  const std::vector<SharedResourceSource>& sources() const noexcept { return sources_; }

private:
  std::vector<SharedResourceSource> sources_;
};

} // namespace quellmark_dat
