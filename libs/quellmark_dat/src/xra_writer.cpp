#include "quellmark_dat/xra_writer.hpp"

#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/resource_namespace.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <new>
#include <zstd.h>

namespace quellmark_dat {

namespace {

using Field = ResourceNamespace::Field;

struct CCtxFree {
  void operator()(ZSTD_CCtx* ctx) const noexcept { ZSTD_freeCCtx(ctx); }
};

void put_u32(std::uint8_t* out, std::uint32_t value) noexcept {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_u64(std::uint8_t* out, std::uint64_t value) noexcept {
  for (int i = 0; i < 8; ++i)
    out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string key_text(const Field& field, std::uint32_t file_id) {
  const auto* begin = reinterpret_cast<const char*>(field.data());
  const std::size_t length = static_cast<std::size_t>(
      std::find(field.begin(), field.end(), std::uint8_t{0}) - field.begin());
  return fmt::format("{}:0x{:08X}", std::string_view(begin, length), file_id);
}

std::expected<std::vector<std::uint8_t>, std::string> build(std::vector<XraWriteEntry>& entries,
                                                            const XraWriteOptions& options) {
  const std::size_t count = entries.size();
  if (count > 0xFFFFFFFFu / XraEntry::kSize) {
    return std::unexpected(fmt::format("too many entries for one archive: {}", count));
  }

  // Validate each distinct label once (entries usually come grouped) and
  // give each namespace its rank in byte order, so that sorting works on
  // compact integer keys.
  std::map<Field, std::uint32_t> ranks;
  std::vector<std::uint32_t> rank_of(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && entries[i].namespace_ == entries[i - 1].namespace_) continue;
    auto ns = ResourceNamespace::new_(entries[i].namespace_);
    if (!ns) return std::unexpected(fmt::format("entry {}: {}", i, ns.error().to_string()));
    ranks.emplace(ns->bytes(), 0);
  }
  std::vector<Field> namespaces;
  namespaces.reserve(ranks.size());
  for (auto& [field, rank] : ranks) {
    rank = static_cast<std::uint32_t>(namespaces.size());
    namespaces.push_back(field);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && entries[i].namespace_ == entries[i - 1].namespace_) {
      rank_of[i] = rank_of[i - 1];
    } else {
      rank_of[i] = ranks.find(ResourceNamespace::new_(entries[i].namespace_)->bytes())->second;
    }
  }
  ranks.clear();
  const auto field_of = [&](std::size_t i) -> const Field& { return namespaces[rank_of[i]]; };

  for (std::size_t i = 0; i < count; ++i) {
    if (entries[i].contents.size() > 0xFFFFFFFFu) {
      return std::unexpected(
          fmt::format("entry {} is larger than 4 GiB", key_text(field_of(i), entries[i].file_id)));
    }
  }

  // Lookups need each namespace's records together and, for the binary
  // search, in ascending id order. Without sorting the given order within a
  // namespace is kept. Ties fall back to the input position (stable).
  struct SortKey {
    std::uint64_t key; // namespace rank, then file id (or 0 when not sorting)
    std::uint32_t index;
    bool operator<(const SortKey& other) const noexcept {
      return key != other.key ? key < other.key : index < other.index;
    }
  };
  const auto full_key = [&](std::size_t i) {
    return (std::uint64_t{rank_of[i]} << 32) | entries[i].file_id;
  };
  std::vector<SortKey> keys(count);
  for (std::size_t i = 0; i < count; ++i) {
    keys[i] = {options.sort ? full_key(i) : std::uint64_t{rank_of[i]} << 32,
               static_cast<std::uint32_t>(i)};
  }
  // Callers often pass entries in order already; checking first is cheap.
  if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());

  if (options.reject_duplicates) {
    std::vector<SortKey> by_id;
    const std::vector<SortKey>* keyed = &keys;
    if (!options.sort) {
      by_id = keys;
      for (SortKey& k : by_id)
        k.key = full_key(k.index);
      std::sort(by_id.begin(), by_id.end());
      keyed = &by_id;
    }
    for (std::size_t i = 1; i < keyed->size(); ++i) {
      if ((*keyed)[i].key == (*keyed)[i - 1].key) {
        const std::uint32_t first = (*keyed)[i - 1].index;
        return std::unexpected(
            fmt::format("duplicate entry {}", key_text(field_of(first), entries[first].file_id)));
      }
    }
  }

  std::vector<std::uint32_t> order(count);
  for (std::size_t i = 0; i < count; ++i)
    order[i] = keys[i].index;
  keys = {};
  const std::size_t namespace_count = namespaces.size();

  const std::size_t metadata_size =
      count == 0 ? 0 : 4 + namespace_count * XraNamespaceIndexEntry::kSize;
  const std::size_t index_offset = XraHeader::kSize + metadata_size;
  const std::size_t payload_start = index_offset + count * XraEntry::kSize;
  if (metadata_size > 0xFFFFFFFFu) return std::unexpected(std::string("too many namespaces"));

  std::size_t raw_total = 0;
  for (const XraWriteEntry& e : entries)
    raw_total += e.contents.size();
  std::vector<std::uint8_t> image;
  image.reserve(payload_start + raw_total);
  image.resize(payload_start);

  std::uint8_t* header = image.data();
  std::memcpy(header, kXraMagic.data(), kXraMagic.size());
  put_u32(header + 4, kXraVersion);
  put_u32(header + 8, static_cast<std::uint32_t>(count));
  put_u64(header + 12, index_offset);
  put_u32(header + 20, static_cast<std::uint32_t>(metadata_size));

  if (count > 0) {
    std::uint8_t* meta = image.data() + XraHeader::kSize;
    put_u32(meta, static_cast<std::uint32_t>(namespace_count));
    std::uint8_t* record = meta + 4;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= count; ++i) {
      if (i < count && rank_of[order[i]] == rank_of[order[start]]) continue;
      std::memcpy(record, field_of(order[start]).data(), ResourceNamespace::kSize);
      put_u32(record + 32, static_cast<std::uint32_t>(start));
      put_u32(record + 36, static_cast<std::uint32_t>(i - start));
      record += XraNamespaceIndexEntry::kSize;
      start = i;
    }
  }

  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx;
  for (std::size_t i = 0; i < count; ++i) {
    const XraWriteEntry& e = entries[order[i]];
    const std::uint64_t offset = image.size();
    std::size_t stored = e.contents.size();
    if (e.compress) {
      if (!cctx) {
        cctx.reset(ZSTD_createCCtx());
        if (!cctx) return std::unexpected(std::string("zstd: cannot create compression context"));
      }
      const std::size_t bound = ZSTD_compressBound(e.contents.size());
      image.resize(offset + bound);
      stored = ZSTD_compressCCtx(cctx.get(), image.data() + offset, bound, e.contents.data(),
                                 e.contents.size(), e.level);
      if (ZSTD_isError(stored)) {
        return std::unexpected(fmt::format("zstd: cannot compress {}: {}",
                                           key_text(field_of(order[i]), e.file_id),
                                           ZSTD_getErrorName(stored)));
      }
      if (stored > 0xFFFFFFFFu) {
        return std::unexpected(fmt::format("compressed {} is larger than 4 GiB",
                                           key_text(field_of(order[i]), e.file_id)));
      }
      image.resize(offset + stored);
    } else {
      image.insert(image.end(), e.contents.begin(), e.contents.end());
    }

    std::uint8_t* rec = image.data() + index_offset + i * XraEntry::kSize;
    std::memcpy(rec, field_of(order[i]).data(), ResourceNamespace::kSize);
    put_u32(rec + 32, e.file_id);
    put_u32(rec + 36, e.type_id);
    put_u64(rec + 40, offset);
    put_u32(rec + 48, static_cast<std::uint32_t>(e.contents.size()));
    put_u32(rec + 52, static_cast<std::uint32_t>(stored));
    rec[56] = static_cast<std::uint8_t>((e.compress ? XraEntry::kCompressed : 0) |
                                        (e.fallback ? XraEntry::kFallback : 0));
    rec[57] = 0;
    rec[58] = 0;
    rec[59] = 0;
  }
  return image;
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string>
build_xra_archive(std::vector<XraWriteEntry> entries, const XraWriteOptions& options) {
  try {
    return build(entries, options);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory while building the archive"));
  } catch (const std::length_error&) {
    return std::unexpected(std::string("archive too large to build in memory"));
  }
}

} // namespace quellmark_dat
