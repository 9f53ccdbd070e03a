#pragma once

#include "quellmark_dat/layered_resolver.hpp"
#include "quellmark_dat/resource_source.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace xra {

// Which of the holders of one key the layered resolver serves, decided by
// the resolver itself: it runs over stand-ins that report the holders'
// metadata and note which one it reads, so no payload is touched.
class ServingChoice {
public:
  // For `count` sources in mount order.
  explicit ServingChoice(std::size_t count);
  ServingChoice(const ServingChoice&) = delete;
  ServingChoice& operator=(const ServingChoice&) = delete;

  // `holders[i]` is what source i holds for `key`, if anything. The index
  // of the source served, or nothing when none holds the key.
  std::optional<std::size_t>
  choose(const quellmark_dat::ResourceKey& key,
         const std::vector<std::optional<quellmark_dat::ResourceMetadata>>& holders);

private:
  class StandIn;
  std::vector<quellmark_dat::SharedResourceSource> stand_ins(std::size_t count);

  const std::vector<std::optional<quellmark_dat::ResourceMetadata>>* holders_ = nullptr;
  std::optional<std::size_t> chosen_;
  quellmark_dat::LayeredResourceResolver resolver_;
};

} // namespace xra
