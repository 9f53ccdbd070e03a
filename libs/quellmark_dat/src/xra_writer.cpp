#include "quellmark_dat/xra_writer.hpp"

#include "quellmark_dat/archive.hpp"
#include "xra_records.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <zstd.h>

namespace quellmark_dat {

std::string XraWriteError::to_string() const {
  const auto key = [&] { return fmt::format("{}:0x{:08X}", namespace_, file_id); };
  switch (kind) {
  case XraWriteErrorKind::TooManyEntries:
    return fmt::format("too many entries for one archive: {}", entry);
  case XraWriteErrorKind::InvalidNamespace:
    return fmt::format("entry {}: {}", entry, detail);
  case XraWriteErrorKind::EntryTooLarge:
    return fmt::format("entry {} is larger than 4 GiB", key());
  case XraWriteErrorKind::DuplicateKey:
    return fmt::format("duplicate entry {}", key());
  case XraWriteErrorKind::TooManyNamespaces:
    return "too many namespaces";
  case XraWriteErrorKind::CompressorUnavailable:
    return "zstd: cannot create compression context";
  case XraWriteErrorKind::CompressionFailed:
    return fmt::format("zstd: cannot compress {}: {}", key(), detail);
  case XraWriteErrorKind::CompressedTooLarge:
    return fmt::format("compressed {} is larger than 4 GiB", key());
  case XraWriteErrorKind::OutOfMemory:
    return "out of memory while building the archive";
  case XraWriteErrorKind::ImageTooLarge:
    return "archive too large to build in memory";
  case XraWriteErrorKind::InvalidLevel: {
    const auto levels = compression_levels();
    const std::string text =
        fmt::format("zstd level {} is not an integer from {} to {}", level, levels.min, levels.max);
    return namespace_.empty() ? text : fmt::format("entry {}: {}", key(), text);
  }
  }
  return {};
}

// Keys that came in ascending order, the usual case, are kept in that
// order; the others in open addressing over a power-of-two table, at most
// half full.
struct detail::XraKeyStore {
  struct Slot {
    std::uint64_t key; // namespace rank, then file id; kEmpty when free
    std::size_t position;
  };
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  std::optional<std::size_t> insert(const ResourceNamespace& ns, std::uint32_t file_id,
                                    std::size_t position);
  void grow(std::size_t capacity);
  const Slot* find_hashed(std::uint64_t key) const;

  // Ranks are given in order of first appearance; entries come grouped by
  // namespace, so the last one answers most look-ups.
  std::map<ResourceNamespace::Field, std::uint32_t> ranks_;
  const ResourceNamespace::Field* last_field_ = nullptr;
  std::uint32_t last_rank_ = 0;
  std::vector<Slot> ascending_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

XraKeySet::XraKeySet() : store_(std::make_unique<detail::XraKeyStore>()) {}
XraKeySet::XraKeySet(XraKeySet&&) noexcept = default;
XraKeySet& XraKeySet::operator=(XraKeySet&&) noexcept = default;
XraKeySet::~XraKeySet() = default;

CompressionLevels compression_levels() noexcept {
  return {ZSTD_minCLevel(), ZSTD_maxCLevel()};
}

std::expected<void, XraWriteError> check_compression_level(int level) noexcept {
  const auto levels = compression_levels();
  if (level >= levels.min && level <= levels.max) return {};
  XraWriteError error{XraWriteErrorKind::InvalidLevel};
  error.level = level;
  return std::unexpected(std::move(error));
}

std::optional<std::size_t> XraKeySet::insert(const ResourceNamespace& ns, std::uint32_t file_id,
                                             std::size_t position) {
  return store_->insert(ns, file_id, position);
}

void XraKeySet::reserve(std::size_t count) {
  store_->ascending_.reserve(count);
}

std::optional<std::size_t> detail::XraKeyStore::insert(const ResourceNamespace& ns,
                                                       std::uint32_t file_id,
                                                       std::size_t position) {
  if (last_field_ == nullptr || *last_field_ != ns.bytes()) {
    const auto it = ranks_.try_emplace(ns.bytes(), static_cast<std::uint32_t>(ranks_.size())).first;
    last_field_ = &it->first;
    last_rank_ = it->second;
  }
  const std::uint64_t key = (std::uint64_t{last_rank_} << 32) | file_id;

  const bool beyond = ascending_.empty() || key > ascending_.back().key;
  if (!beyond) {
    const auto it =
        std::lower_bound(ascending_.begin(), ascending_.end(), key,
                         [](const Slot& slot, std::uint64_t k) { return slot.key < k; });
    if (it != ascending_.end() && it->key == key) return it->position;
  }
  if (const Slot* found = find_hashed(key)) return found->position;
  if (beyond) {
    ascending_.push_back({key, position});
    return std::nullopt;
  }

  if (2 * (used_ + 1) > slots_.size()) grow(std::max<std::size_t>(64, 2 * slots_.size()));
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 17) & mask;
  while (slots_[i].key != kEmpty)
    i = (i + 1) & mask;
  slots_[i] = {key, position};
  ++used_;
  return std::nullopt;
}

auto detail::XraKeyStore::find_hashed(std::uint64_t key) const -> const Slot* {
  if (used_ == 0) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 17) & mask;;
       i = (i + 1) & mask) {
    if (slots_[i].key == key) return &slots_[i];
    if (slots_[i].key == kEmpty) return nullptr;
  }
}

void detail::XraKeyStore::grow(std::size_t capacity) {
  std::vector<Slot> old(capacity, Slot{kEmpty, 0});
  old.swap(slots_);
  const std::size_t mask = capacity - 1;
  for (const Slot& slot : old) {
    if (slot.key == kEmpty) continue;
    std::size_t i = static_cast<std::size_t>((slot.key * 0x9E3779B97F4A7C15u) >> 17) & mask;
    while (slots_[i].key != kEmpty)
      i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

namespace {

using Field = ResourceNamespace::Field;

struct CCtxFree {
  void operator()(ZSTD_CCtx* ctx) const noexcept { ZSTD_freeCCtx(ctx); }
};

// What validation learns: the distinct namespaces in byte order, and each
// entry's rank among them.
struct Plan {
  std::vector<ResourceNamespace> namespaces;
  std::vector<std::uint32_t> rank_of;

  const ResourceNamespace& namespace_of(std::size_t i) const { return namespaces[rank_of[i]]; }
  const Field& field_of(std::size_t i) const { return namespace_of(i).bytes(); }
};

// Where each region goes.
struct Placement {
  std::uint32_t metadata_size;
  std::uint64_t index_offset;
  std::uint64_t payload_start;
};

XraWriteError entry_error(XraWriteErrorKind kind, const Plan& plan,
                          const std::vector<XraWriteEntry>& entries, std::size_t i,
                          std::string detail = {}) {
  return {kind, i, std::string(plan.namespace_of(i).as_str()), entries[i].file_id,
          std::move(detail)};
}

// Step 1: every label passes the reader's own rule, every entry fits, no key
// repeats.
std::expected<Plan, XraWriteError> validate(const std::vector<XraWriteEntry>& entries,
                                            const XraWriteOptions& options) {
  const std::size_t count = entries.size();
  if (count > 0xFFFFFFFFu / XraEntry::kSize) {
    return std::unexpected(XraWriteError{XraWriteErrorKind::TooManyEntries, count});
  }

  // Each distinct label is checked once (entries usually come grouped); each
  // namespace gets its rank in byte order, so that ordering works on
  // compact integer keys.
  Plan plan;
  std::map<ResourceNamespace, std::uint32_t> ranks;
  std::vector<std::map<ResourceNamespace, std::uint32_t>::iterator> slot(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && entries[i].namespace_ == entries[i - 1].namespace_) {
      slot[i] = slot[i - 1];
      continue;
    }
    auto ns = ResourceNamespace::from_text(entries[i].namespace_);
    if (!ns) {
      return std::unexpected(XraWriteError{XraWriteErrorKind::InvalidNamespace, i,
                                           entries[i].namespace_, entries[i].file_id,
                                           ns.error().to_string()});
    }
    slot[i] = ranks.emplace(*ns, 0).first;
  }
  for (const std::string& label : options.namespaces) {
    auto ns = ResourceNamespace::from_text(label);
    if (!ns) {
      return std::unexpected(XraWriteError{XraWriteErrorKind::InvalidNamespace, count, label, 0,
                                           ns.error().to_string()});
    }
    ranks.emplace(*ns, 0);
  }
  plan.namespaces.reserve(ranks.size());
  for (auto& [ns, rank] : ranks) {
    rank = static_cast<std::uint32_t>(plan.namespaces.size());
    plan.namespaces.push_back(ns);
  }
  plan.rank_of.resize(count);
  for (std::size_t i = 0; i < count; ++i)
    plan.rank_of[i] = slot[i]->second;
  slot = {};

  for (std::size_t i = 0; i < count; ++i) {
    if (entries[i].contents.size() > 0xFFFFFFFFu) {
      return std::unexpected(entry_error(XraWriteErrorKind::EntryTooLarge, plan, entries, i));
    }
    if (entries[i].compress && !check_compression_level(entries[i].level)) {
      auto error = entry_error(XraWriteErrorKind::InvalidLevel, plan, entries, i);
      error.level = entries[i].level;
      return std::unexpected(std::move(error));
    }
  }

  if (options.reject_duplicates) {
    XraKeySet keys;
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (keys.insert(plan.namespace_of(i), entries[i].file_id, i)) {
        return std::unexpected(entry_error(XraWriteErrorKind::DuplicateKey, plan, entries, i));
      }
    }
  }
  return plan;
}

// Step 2: the index order. Lookups need each namespace's records together
// and, for the binary search, in ascending id order. Without sorting the
// given order within a namespace is kept. Ties keep the input order.
std::vector<std::uint32_t> order(const Plan& plan, const std::vector<XraWriteEntry>& entries,
                                 const XraWriteOptions& options) {
  struct SortKey {
    std::uint64_t key; // namespace rank, then file id (or 0 when not sorting)
    std::uint32_t index;
    bool operator<(const SortKey& other) const noexcept {
      return key != other.key ? key < other.key : index < other.index;
    }
  };
  const std::size_t count = entries.size();
  std::vector<SortKey> keys(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t rank = std::uint64_t{plan.rank_of[i]} << 32;
    keys[i] = {options.sort ? rank | entries[i].file_id : rank, static_cast<std::uint32_t>(i)};
  }
  // Callers often pass entries in order already; checking first is cheap.
  if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());

  std::vector<std::uint32_t> ordered(count);
  for (std::size_t i = 0; i < count; ++i)
    ordered[i] = keys[i].index;
  return ordered;
}

// Step 3: header, then the namespace block, then the index, then payloads.
std::expected<Placement, XraWriteError> lay_out(const Plan& plan, std::size_t count) {
  const std::uint64_t metadata_size =
      plan.namespaces.empty() ? 0 : records::namespace_block::size_for(plan.namespaces.size());
  if (metadata_size > 0xFFFFFFFFu) {
    return std::unexpected(XraWriteError{XraWriteErrorKind::TooManyNamespaces});
  }
  const std::uint64_t index_offset = XraHeader::kSize + metadata_size;
  return Placement{static_cast<std::uint32_t>(metadata_size), index_offset,
                   index_offset + records::index_record_at(count)};
}

template <class Record>
void put(std::vector<std::uint8_t>& image, std::uint64_t at, const Record& record) {
  records::encode(record, std::span<std::uint8_t, records::Layout<Record>::size>(
                              image.data() + at, records::Layout<Record>::size));
}

// Step 4: the bytes.
std::expected<std::vector<std::uint8_t>, XraWriteError>
emit(const Plan& plan, const std::vector<XraWriteEntry>& entries,
     const std::vector<std::uint32_t>& ordered, const Placement& place) {
  const std::size_t count = entries.size();
  std::size_t raw_total = 0;
  for (const XraWriteEntry& e : entries)
    raw_total += e.contents.size();
  std::vector<std::uint8_t> image;
  image.reserve(place.payload_start + raw_total);
  image.resize(place.payload_start);

  put(image, 0,
      XraHeader{kXraMagic, kXraVersion, static_cast<std::uint32_t>(count), place.index_offset,
                place.metadata_size});

  if (!plan.namespaces.empty()) {
    namespace block = records::namespace_block;
    block::encode_count(static_cast<std::uint32_t>(plan.namespaces.size()),
                        std::span<std::uint8_t, block::kCountSize>(image.data() + XraHeader::kSize,
                                                                   block::kCountSize));
    // The entries come grouped by rank; a declared namespace without entries
    // gets an empty span where it sorts.
    std::size_t start = 0;
    for (std::uint32_t rank = 0; rank < plan.namespaces.size(); ++rank) {
      std::size_t end = start;
      while (end < count && plan.rank_of[ordered[end]] == rank)
        ++end;
      put(image, XraHeader::kSize + block::record_at(rank),
          XraNamespaceIndexEntry{plan.namespaces[rank].bytes(), static_cast<std::uint32_t>(start),
                                 static_cast<std::uint32_t>(end - start)});
      start = end;
    }
  }

  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t input = ordered[i];
    const XraWriteEntry& e = entries[input];
    const std::uint64_t offset = image.size();
    std::size_t stored = e.contents.size();
    if (e.compress) {
      if (!cctx) {
        cctx.reset(ZSTD_createCCtx());
        if (!cctx) return std::unexpected(XraWriteError{XraWriteErrorKind::CompressorUnavailable});
      }
      const std::size_t bound = ZSTD_compressBound(e.contents.size());
      image.resize(offset + bound);
      stored = ZSTD_compressCCtx(cctx.get(), image.data() + offset, bound, e.contents.data(),
                                 e.contents.size(), e.level);
      if (ZSTD_isError(stored)) {
        return std::unexpected(entry_error(XraWriteErrorKind::CompressionFailed, plan, entries,
                                           input, ZSTD_getErrorName(stored)));
      }
      if (stored > 0xFFFFFFFFu) {
        return std::unexpected(
            entry_error(XraWriteErrorKind::CompressedTooLarge, plan, entries, input));
      }
      image.resize(offset + stored);
    } else {
      image.insert(image.end(), e.contents.begin(), e.contents.end());
    }

    XraEntry record{};
    record.namespace_ = plan.field_of(input);
    record.file_id = e.file_id;
    record.type_id = e.type_id;
    record.offset = offset;
    record.size = static_cast<std::uint32_t>(e.contents.size());
    record.comp_size = static_cast<std::uint32_t>(stored);
    record.flags = static_cast<std::uint8_t>((e.compress ? XraEntry::kCompressed : 0) |
                                             (e.fallback ? XraEntry::kFallback : 0));
    put(image, place.index_offset + records::index_record_at(i), record);
  }
  return image;
}

std::expected<std::vector<std::uint8_t>, XraWriteError>
build(const std::vector<XraWriteEntry>& entries, const XraWriteOptions& options) {
  auto plan = validate(entries, options);
  if (!plan) return std::unexpected(std::move(plan.error()));
  const std::vector<std::uint32_t> ordered = order(*plan, entries, options);
  auto place = lay_out(*plan, entries.size());
  if (!place) return std::unexpected(std::move(place.error()));
  return emit(*plan, entries, ordered, *place);
}

} // namespace

std::expected<std::vector<std::uint8_t>, XraWriteError>
build_xra_archive(std::vector<XraWriteEntry> entries, const XraWriteOptions& options) {
  try {
    return build(entries, options);
  } catch (const std::bad_alloc&) {
    return std::unexpected(XraWriteError{XraWriteErrorKind::OutOfMemory});
  } catch (const std::length_error&) {
    return std::unexpected(XraWriteError{XraWriteErrorKind::ImageTooLarge});
  }
}

} // namespace quellmark_dat
