/*
 * Decides which of several layered sources serves a resource key. A single walk asks the sources
 * in order and offers each copy found to a ServingRule, which picks the first regular copy, or the
 * first fallback copy if no regular one was offered. decide_serving() lets a failed lookup end the
 * walk while the choice is open, whereas the resolver's lookups pass over failed sources and then
 * use only the chosen one.
 */
#include "quellmark_dat/layered_resolver.hpp"

#include <fmt/format.h>

#include <cassert>

namespace quellmark_dat {
namespace {

enum class OnFailure { Report, CountAsAbsent };

// The one walk of the serving rule; the public lookups differ only in what
// a failed lookup means.
std::expected<Serving, SourceLookupFailure> walk(std::span<const SharedResourceSource> sources,
                                                 const ResourceKey& key, HolderScope scope,
                                                 OnFailure on_failure) {
  ServingRule rule;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    auto found = sources[i]->lookup_metadata(key);
    if (!found) {
      if (on_failure == OnFailure::CountAsAbsent) continue;
      SourceLookupFailure failure{i, std::move(found.error())};
      // Until the choice is settled, the unread source might hold the copy that should win, so the
      // walk cannot answer. Afterwards the failure cannot change the result and is only noted.
      if (!rule.settled()) return std::unexpected(std::move(failure));
      rule.note_unread(std::move(failure));
      continue;
    }
    if (!*found) continue;
    rule.offer(SourceHolding{i, **found});
    if (scope == HolderScope::UpToServed && rule.settled()) break;
  }
  return std::move(rule).finish();
}

} // namespace

std::string key_text(const ResourceKey& key) {
  // The file id is padded to eight hex digits: 26 is written as 0x0000001A.
  return fmt::format("{}:0x{:08X}", key.namespace_, key.file_id);
}

std::string_view describe(ServingReason reason) noexcept {
  return reason == ServingReason::FirstRegularCopy ? "first regular copy" : "first fallback copy";
}

void ServingRule::offer(const SourceHolding& holding) {
  serving_.holders.push_back(holding);
  // A fallback copy is only remembered here. With a fallback in source 0 and regular copies in 2
  // and 3, source 2 is served and all three are listed as holders.
  if (holding.metadata.fallback) {
    if (!first_fallback_) first_fallback_ = holding.source;
  } else if (!serving_.served) {
    serving_.served = holding.source;
    serving_.reason = ServingReason::FirstRegularCopy;
  }
}

Serving ServingRule::finish() && {
  (void)decision();
  return std::move(serving_);
}

const Serving& ServingRule::decision() {
  // Promoting the fallback fills `served`, and a regular copy offered later would no longer
  // replace it, so this belongs after the last offer. Repeating the call changes nothing.
  if (!serving_.served && first_fallback_) {
    serving_.served = first_fallback_;
    serving_.reason = ServingReason::FirstFallbackCopy;
  }
  return serving_;
}

void ServingRule::reset() noexcept {
  serving_.served.reset();
  serving_.reason = ServingReason::FirstRegularCopy;
  serving_.holders.clear();
  serving_.unread.clear();
  first_fallback_.reset();
}

const SourceHolding& Serving::served_holding() const {
  // Callers check `served` first. The search succeeds because offer() records a holding before its
  // source can be chosen.
  assert(served);
  for (const SourceHolding& holding : holders) {
    if (holding.source == *served) return holding;
  }
  assert(false && "the served source is always among the holders");
  return holders.front();
}

std::expected<Serving, SourceLookupFailure>
decide_serving(std::span<const SharedResourceSource> sources, const ResourceKey& key,
               HolderScope scope) {
  return walk(sources, key, scope, OnFailure::Report);
}

std::optional<ResourceMetadata>
LayeredResourceResolver::get_metadata_by_key(const ResourceKey& key) const {
  // With CountAsAbsent the walk never returns an error, so the result is dereferenced without a
  // check.
  const auto serving = walk(sources_, key, HolderScope::UpToServed, OnFailure::CountAsAbsent);
  if (!serving->served) return std::nullopt;
  return serving->served_holding().metadata;
}

std::expected<Bytes, DatError>
LayeredResourceResolver::get_file_by_key(const ResourceKey& key) const {
  const auto serving = walk(sources_, key, HolderScope::UpToServed, OnFailure::CountAsAbsent);
  // The chosen source's answer is final, failure included.
  if (serving->served) return sources_[*serving->served]->get_file_by_key(key);
  // Also reached when lookups failed, since those sources counted as absent.
  return std::unexpected(DatError::not_found(key.file_id));
}

} // namespace quellmark_dat
