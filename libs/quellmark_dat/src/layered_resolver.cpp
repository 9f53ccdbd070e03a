#include "quellmark_dat/layered_resolver.hpp"

namespace quellmark_dat {

std::optional<ResourceMetadata>
LayeredResourceResolver::get_metadata_by_key(const ResourceKey& key) const {
  std::optional<ResourceMetadata> fallback;
  for (const SharedResourceSource& source : sources_) {
    auto metadata = source->get_metadata_by_key(key);
    if (!metadata) continue;
    if (!metadata->fallback) return metadata;
    if (!fallback) fallback = metadata;
  }
  return fallback;
}

std::expected<Bytes, DatError>
LayeredResourceResolver::get_file_by_key(const ResourceKey& key) const {
  const ResourceSource* fallback = nullptr;
  for (const SharedResourceSource& source : sources_) {
    auto metadata = source->get_metadata_by_key(key);
    if (!metadata) continue;
    // The chosen source's answer is final, failure included.
    if (!metadata->fallback) return source->get_file_by_key(key);
    if (fallback == nullptr) fallback = source.get();
  }
  if (fallback != nullptr) return fallback->get_file_by_key(key);
  return std::unexpected(DatError::not_found(key.file_id));
}

} // namespace quellmark_dat
