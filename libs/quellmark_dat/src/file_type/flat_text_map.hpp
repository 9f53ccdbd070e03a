#pragma once

#include "quellmark_dat/bytes.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

namespace quellmark_dat::detail {

// The first eight bytes of a text as a big-endian number, zero-padded:
// ordering these agrees with the byte-wise order of the texts and settles
// most comparisons without reading the text.
inline std::uint64_t text_prefix(std::string_view text) noexcept {
  std::uint64_t word = 0;
  if (!text.empty()) std::memcpy(&word, text.data(), text.size() < 8 ? text.size() : 8);
  if constexpr (std::endian::native == std::endian::little) word = std::byteswap(word);
  return word;
}

// A map from text to V held as one array sorted by the raw bytes of its keys
// (unsigned, a prefix before its extensions), searched by binary search. The
// keys are views: the texts belong to whoever built the map.
template <class V> class FlatTextMap {
  static_assert(std::is_trivially_copyable_v<V>);

public:
  // One pair of the map.
  struct Entry {
    std::uint64_t prefix;   // the key's first eight bytes, big-endian, zero-padded
    const char* key_data;   // the key's bytes
    std::uint32_t key_size; // the key's length
    std::uint32_t order;    // insertion number: settles repeated keys
    V value;                // the value

    // The key text.
    std::string_view key() const noexcept { return {key_data, key_size}; }
  };

  // An empty map.
  FlatTextMap() = default;

  // An empty map with room for `capacity` insertions; throws std::bad_alloc
  // when the memory cannot be had.
  explicit FlatTextMap(std::size_t capacity)
      : storage_(Bytes::uninitialized(capacity * sizeof(Entry))) {
    if (!storage_.ok()) throw std::bad_alloc();
  }

  // Adds a pair while building; at most the capacity. Call sort() before
  // any lookup.
  void insert(std::string_view key, V value) noexcept {
    const auto order = static_cast<std::uint32_t>(size_);
    ::new (static_cast<void*>(data() + size_))
        Entry{text_prefix(key), key.data(), static_cast<std::uint32_t>(key.size()), order, value};
    ++size_;
  }

  // Orders the pairs by key; of pairs with the same key only the one
  // inserted last stays. Throws std::bad_alloc when the search index cannot
  // be had.
  void sort() {
    Entry* const first = data();
    // Compared by their first eight bytes, most pairs never read their key.
    // (A radix sort of the prefixes was tried: on 65,535 pairs it cost more
    // than this, in moving the pairs and in fresh pages for its buffers.)
    const auto before = [](const Entry& a, const Entry& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const int c = a.key().compare(b.key());
      return c != 0 ? c < 0 : a.order < b.order;
    };
    // Tables are usually written in key order: one pass tells, and spares
    // the sort's n log n comparisons.
    if (!std::is_sorted(first, first + size_, before)) std::sort(first, first + size_, before);
    // Keep the last of each run of equal keys.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      if (i + 1 < size_ && first[i + 1].prefix == first[i].prefix &&
          first[i + 1].key() == first[i].key()) {
        continue;
      }
      first[kept++] = first[i];
    }
    size_ = kept;
    // The prefixes alone, for the search: a few hundred KiB that stay in
    // cache where the pairs would not.
    prefixes_ = Bytes::uninitialized(size_ * sizeof(std::uint64_t));
    if (!prefixes_.ok()) throw std::bad_alloc();
    for (std::size_t i = 0; i < size_; ++i)
      prefixes()[i] = first[i].prefix;
  }

  // Number of pairs.
  std::size_t size() const noexcept { return size_; }
  // True without pairs.
  bool empty() const noexcept { return size_ == 0; }
  // First pair in key order.
  const Entry* begin() const noexcept { return data(); }
  // Past the last pair.
  const Entry* end() const noexcept { return data() + size_; }
  // The pair at `index` in key order.
  const Entry& operator[](std::size_t index) const noexcept { return data()[index]; }

  // The pair whose key is exactly `key`, or null.
  const Entry* find_entry(std::string_view key) const noexcept {
    const std::uint64_t prefix = text_prefix(key);
    const std::uint64_t* const first = prefixes();
    const std::uint64_t* const last = first + size_;
    const std::uint64_t* const lo = std::lower_bound(first, last, prefix);
    if (lo == last || *lo != prefix) return nullptr;
    const Entry* const from = data() + (lo - first);
    const std::uint64_t* hi = lo + 1;
    if (hi == last || *hi != prefix) {
      // The usual case: the prefix is the key's alone.
      return same_key(*from, key) ? from : nullptr;
    }
    // Keys that share their first eight bytes are told apart by the rest.
    hi = std::upper_bound(hi, last, prefix);
    const Entry* const to = data() + (hi - first);
    const Entry* const found =
        std::lower_bound(from, to, key, [](const Entry& entry, std::string_view wanted) {
          return entry.key() < wanted;
        });
    if (found == to || !same_key(*found, key)) return nullptr;
    return found;
  }

  // The value stored under exactly `key`, or null.
  const V* find(std::string_view key) const noexcept {
    const Entry* const entry = find_entry(key);
    return entry != nullptr ? &entry->value : nullptr;
  }

private:
  // True when `entry`'s key is `key`; a view of the entry's own key (as the
  // map's users pass back) needs no comparison of the bytes.
  static bool same_key(const Entry& entry, std::string_view key) noexcept {
    if (entry.key_size != key.size()) return false;
    return entry.key_data == key.data() || entry.key() == key;
  }

  Entry* data() noexcept { return reinterpret_cast<Entry*>(storage_.data()); }
  const Entry* data() const noexcept { return reinterpret_cast<const Entry*>(storage_.data()); }

  std::uint64_t* prefixes() noexcept { return reinterpret_cast<std::uint64_t*>(prefixes_.data()); }
  const std::uint64_t* prefixes() const noexcept {
    return reinterpret_cast<const std::uint64_t*>(prefixes_.data());
  }

  Bytes storage_;  // the pairs
  Bytes prefixes_; // each pair's prefix, in the same order, once sorted
  std::size_t size_ = 0;
};

} // namespace quellmark_dat::detail
