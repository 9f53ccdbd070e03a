#pragma once

#include "quellmark_dat/bytes.hpp"
#include "quellmark_dat/error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quellmark_dat {

// The argument of every lookup. The label is not yet validated.
struct ResourceKey {
  std::string_view namespace_; // the label as text
  std::uint32_t file_id;       // the id within the namespace
};

// The key as messages show it: "zuz/portal:0x0E000007".
std::string key_text(const ResourceKey& key);

// What a source reports about the resource it holds for a key.
struct ResourceMetadata {
  std::uint32_t file_id; // the id asked for
  std::uint32_t size;    // length of the contents
  bool fallback;         // whether the resource is only a fallback

  // Field-wise equality.
  friend bool operator==(const ResourceMetadata&, const ResourceMetadata&) = default;
};

// Anything that serves resources by key. Read-only once constructed.
class ResourceSource {
public:
  // Sources are held through the interface.
  virtual ~ResourceSource() = default;

  // The content, decompressed where stored compressed.
  virtual std::expected<Bytes, DatError> get_file_by_key(const ResourceKey& key) const = 0;
  // Absent when nothing is held for the key or the lookup fails.
  virtual std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const = 0;
  // An invalid label gives false.
  virtual bool has_namespace(std::string_view label) const = 0;

  // Tells "holds", "does not hold" and "could not tell" apart: the error is
  // a lookup that failed, which get_metadata_by_key reports as absence.
  // Sources that cannot fail keep this default.
  virtual std::expected<std::optional<ResourceMetadata>, DatError>
  lookup_metadata(const ResourceKey& key) const {
    return get_metadata_by_key(key);
  }

  // Whether metadata is reported for the key; every failure gives false.
  bool exists_by_key(const ResourceKey& key) const { return get_metadata_by_key(key).has_value(); }
};

// A source shared by the repository and the resolvers built over it.
using SharedResourceSource = std::shared_ptr<const ResourceSource>;

} // namespace quellmark_dat
