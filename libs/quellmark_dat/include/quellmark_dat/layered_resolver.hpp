#pragma once

#include "quellmark_dat/resource_source.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quellmark_dat {

// Why the served source was chosen.
enum class ServingReason {
  FirstRegularCopy,  // the first source holding a non-fallback resource
  FirstFallbackCopy, // no source holds a regular one; the first fallback
};

// "first regular copy" or "first fallback copy".
std::string_view describe(ServingReason reason) noexcept;

// A source that holds the key, by its position in the source list.
struct SourceHolding {
  std::size_t source;
  ResourceMetadata metadata;
};

// A source whose lookup failed, so it could not tell whether it holds the key.
struct SourceLookupFailure {
  std::size_t source;
  DatError error;
};

// How far to look for holders.
enum class HolderScope {
  UpToServed, // stop at the first regular copy: only what decides
  All,        // every source: the holders the served one shadows too
};

// Which source serves a key, and which holders were seen.
struct Serving {
  std::optional<std::size_t> served; // position of the serving source; absent: none holds the key
  ServingReason reason = ServingReason::FirstRegularCopy; // meaningful when served
  std::vector<SourceHolding> holders;                     // in source order
  // With HolderScope::All: sources after the served one whose lookup
  // failed. They cannot change the answer, only the list of holders.
  std::vector<SourceLookupFailure> unread;

  // The served source's holding; only when `served`.
  const SourceHolding& served_holding() const;
};

// The serving rule over holders already known, offered in source order:
// the first regular copy serves; failing that, the first fallback copy.
class ServingRule {
public:
  // The next holder; holders come in ascending source order.
  void offer(const SourceHolding& holding);
  // True once a regular copy was offered: later holders cannot change the
  // served source.
  bool settled() const noexcept { return serving_.served.has_value(); }
  // A source after the settled answer that could not tell.
  void note_unread(SourceLookupFailure failure) { serving_.unread.push_back(std::move(failure)); }
  // The decision over everything offered.
  Serving finish() &&;

  // The same decision, kept in the rule; reset() then starts over for the
  // next key with the memory already taken, so a caller deciding a million
  // keys in turn allocates for none of them.
  const Serving& decision();
  void reset() noexcept;

  // The reason a key held by one source alone is served by it: a walk over
  // millions of keys, most of them held once, needs no rule for those.
  static ServingReason lone_holder_reason(bool fallback) noexcept {
    return fallback ? ServingReason::FirstFallbackCopy : ServingReason::FirstRegularCopy;
  }

private:
  Serving serving_;
  std::optional<std::size_t> first_fallback_;
};

// The serving rule: the first source holding a non-fallback resource for
// the key serves it; otherwise the first holding a fallback one. A source
// whose lookup fails could have held the key, so the answer would depend on
// the failure: that is returned instead of an answer.
std::expected<Serving, SourceLookupFailure>
decide_serving(std::span<const SharedResourceSource> sources, const ResourceKey& key,
               HolderScope scope = HolderScope::UpToServed);

// An ordered stack of sources answering lookups by the serving rule. Its
// two lookups keep the resource-source contract: a source whose lookup
// fails counts as not holding the key. Callers that must not serve another
// copy because one could not be read use serving().
class LayeredResourceResolver {
public:
  // The sources, asked in this order.
  explicit LayeredResourceResolver(std::vector<SharedResourceSource> sources)
      : sources_(std::move(sources)) {}

  // The chosen source's metadata for the key; absent when no source holds it.
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const;
  // Only the chosen source's failure is reported; NotFound when none holds it.
  std::expected<Bytes, DatError> get_file_by_key(const ResourceKey& key) const;

  // decide_serving over this resolver's sources.
  std::expected<Serving, SourceLookupFailure>
  serving(const ResourceKey& key, HolderScope scope = HolderScope::UpToServed) const {
    return decide_serving(sources_, key, scope);
  }

  // The sources in order.
  const std::vector<SharedResourceSource>& sources() const noexcept { return sources_; }

private:
  std::vector<SharedResourceSource> sources_;
};

} // namespace quellmark_dat
