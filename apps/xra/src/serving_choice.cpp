#include "serving_choice.hpp"

namespace xra {

using quellmark_dat::Bytes;
using quellmark_dat::DatError;
using quellmark_dat::ResourceKey;
using quellmark_dat::ResourceMetadata;

class ServingChoice::StandIn final : public quellmark_dat::ResourceSource {
public:
  StandIn(ServingChoice& owner, std::size_t index) : owner_(owner), index_(index) {}

  std::expected<Bytes, DatError> get_file_by_key(const ResourceKey&) const override {
    owner_.chosen_ = index_;
    return Bytes{};
  }
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey&) const override {
    // Unchecked: the holders need an entry for each of the `count` sources.
    return (*owner_.holders_)[index_];
  }
  bool has_namespace(std::string_view) const override { return false; }

private:
  ServingChoice& owner_;
  std::size_t index_;
};

std::vector<quellmark_dat::SharedResourceSource> ServingChoice::stand_ins(std::size_t count) {
  std::vector<quellmark_dat::SharedResourceSource> sources;
  sources.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    sources.push_back(std::make_shared<const StandIn>(*this, i));
  return sources;
}

ServingChoice::ServingChoice(std::size_t count) : resolver_(stand_ins(count)) {}

std::optional<std::size_t>
ServingChoice::choose(const ResourceKey& key,
                      const std::vector<std::optional<ResourceMetadata>>& holders) {
  holders_ = &holders;
  // Without the reset, a key that no source holds would return the previous call's index.
  chosen_.reset();
  (void)resolver_.get_file_by_key(key);
  holders_ = nullptr;
  return chosen_;
}

} // namespace xra
