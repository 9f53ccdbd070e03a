#pragma once

#include "quellmark_dat/bytes.hpp"

#include <algorithm>
#include <array>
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
  // A load of fixed size for the usual key of eight bytes or more.
  if (text.size() >= 8) {
    std::memcpy(&word, text.data(), 8);
  } else if (!text.empty()) {
    std::memcpy(&word, text.data(), text.size());
  }
  if constexpr (std::endian::native == std::endian::little) word = std::byteswap(word);
  return word;
}

// A map from text to V, ordered by the raw bytes of its keys (unsigned, a
// prefix before its extensions). The pairs stay where they were inserted;
// the order is an array of small slots (a key's prefix and its pair), sorted
// and searched by bucket: the leading bits of the prefix, after those every
// key shares, pick the bucket. The keys are views: the texts belong to
// whoever built the map.
template <class V> class FlatTextMap {
  static_assert(std::is_trivially_copyable_v<V>);

public:
  // One pair of the map.
  struct Entry {
    const char* key_data;   // the key's bytes
    std::uint32_t key_size; // the key's length
    V value;                // the value

    // The key text.
    std::string_view key() const noexcept { return {key_data, key_size}; }
  };

  // What find() gives for a key the map does not hold.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // An empty map.
  FlatTextMap() = default;

  // An empty map with room for `capacity` insertions; throws std::bad_alloc
  // when the memory cannot be had. One block holds the pairs, the slots and
  // the bucket starts, so a large map comes in large pages.
  explicit FlatTextMap(std::size_t capacity)
      : bits_(static_cast<unsigned>(
            std::clamp<std::size_t>(std::bit_width(capacity), 1, kMaxBucketBits))),
        slots_at_(capacity * sizeof(Entry)), starts_at_(slots_at_ + capacity * sizeof(Slot)) {
    storage_ = Bytes::uninitialized(starts_at_ + (bucket_count() + 1) * sizeof(std::uint32_t));
    if (!storage_.ok()) throw std::bad_alloc();
  }

  // Adds a pair while building; at most the capacity. Call sort() before
  // any lookup.
  void insert(std::string_view key, V value) noexcept {
    const std::uint64_t prefix = text_prefix(key);
    const auto size = static_cast<std::uint32_t>(key.size());
    if (size_ == 0) first_prefix_ = prefix;
    ascending_ = ascending_ && (size_ == 0 || last_prefix_ < prefix);
    differing_ |= prefix ^ first_prefix_;
    last_prefix_ = prefix;
    ::new (static_cast<void*>(entries() + size_)) Entry{key.data(), size, value};
    slots()[size_] = Slot{prefix, static_cast<std::uint32_t>(size_), size};
    ++size_;
  }

  // Orders the pairs by key; of pairs with the same key only the one
  // inserted last stays.
  void sort() noexcept {
    if (storage_.empty()) return;
    // The bits every prefix shares tell no key apart: the buckets start
    // after them. (No bits differ: one bucket, any shift.)
    shift_ = differing_ == 0 ? 0 : static_cast<unsigned>(std::countl_zero(differing_));
    count_buckets();
    // Tables are usually written in key order, and then the slots already
    // are: strictly rising prefixes, so no key repeats either.
    if (ascending_) return;
    place_in_buckets();
    Slot* const slots = this->slots();
    const std::uint32_t* const starts = this->starts();
    const auto before = [this](const Slot& a, const Slot& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const int c = key_of(a).compare(key_of(b));
      return c != 0 ? c < 0 : a.entry < b.entry;
    };
    for (std::size_t b = 0; b < bucket_count(); ++b) {
      if (starts[b + 1] - starts[b] > 1)
        std::sort(slots + starts[b], slots + starts[b + 1], before);
    }
    // Keep the last of each run of equal keys.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      if (i + 1 < size_ && same_key(slots[i], slots[i + 1])) continue;
      slots[kept++] = slots[i];
    }
    if (kept != size_) {
      size_ = kept;
      count_buckets();
    }
  }

  // Number of pairs.
  std::size_t size() const noexcept { return size_; }
  // True without pairs.
  bool empty() const noexcept { return size_ == 0; }
  // The pair at `index` in key order.
  const Entry& operator[](std::size_t index) const noexcept {
    return entries()[slots()[index].entry];
  }

  // Hints that operator[](index) will be asked for soon. The slots lie in
  // key order, the pairs in stored order: a walk in key order that does not
  // follow it in storage waits first on the slot, then on the pair.
  void prefetch_slot(std::size_t index) const noexcept { __builtin_prefetch(slots() + index); }
  // Loads the slot, so its own prefetch should have come a step earlier.
  void prefetch_entry(std::size_t index) const noexcept {
    __builtin_prefetch(entries() + slots()[index].entry);
  }

  // Position in key order of the pair whose key is exactly `key`, or npos.
  std::size_t find(std::string_view key) const noexcept {
    const std::size_t position = locate(key);
    return position != npos && holds_at(position, key) ? position : npos;
  }

  // The first half of find(): the only position that may hold `key`, or
  // npos, from the slots alone (save for keys that share their first eight
  // bytes). A caller that looks up many keys prefetches the pair and its
  // key between the halves.
  std::size_t locate(std::string_view key) const noexcept {
    if (size_ == 0) return npos;
    const std::uint64_t prefix = text_prefix(key);
    const Slot* const slots = this->slots();
    const std::uint32_t* const starts = this->starts();
    const std::size_t b = bucket_of(prefix);
    const Slot* const first = slots + starts[b];
    const Slot* const last = slots + starts[b + 1];
    const auto below = [](const Slot& slot, std::uint64_t wanted) { return slot.prefix < wanted; };
    const Slot* const from = std::lower_bound(first, last, prefix, below);
    if (from == last || from->prefix != prefix) return npos;
    const Slot* found = from;
    if (from + 1 != last && from[1].prefix == prefix) {
      // Keys that share their first eight bytes are told apart by the rest.
      const Slot* const to =
          std::upper_bound(from + 1, last, prefix, [](std::uint64_t wanted, const Slot& slot) {
            return wanted < slot.prefix;
          });
      found = std::lower_bound(from, to, key, [this](const Slot& slot, std::string_view wanted) {
        return key_of(slot) < wanted;
      });
      if (found == to) return npos;
    }
    return static_cast<std::size_t>(found - slots);
  }

  // The second half of find(): whether the key at `position` is `key`.
  bool holds_at(std::size_t position, std::string_view key) const noexcept {
    const Slot& slot = slots()[position];
    if (slot.key_size != key.size()) return false;
    // A view of the pair's own key (as the map's users pass back) needs no
    // comparison of the bytes.
    const Entry& entry = entries()[slot.entry];
    return entry.key_data == key.data() || entry.key() == key;
  }

private:
  // A few thousand buckets: their starts stay in cache, and a bucket of a
  // large table holds a few dozen keys.
  static constexpr std::size_t kMaxBucketBits = 12;

  // One key in the order: its prefix, its pair, its length.
  struct Slot {
    std::uint64_t prefix;
    std::uint32_t entry;
    std::uint32_t key_size;
  };

  std::size_t bucket_count() const noexcept { return std::size_t{1} << bits_; }
  std::size_t bucket_of(std::uint64_t prefix) const noexcept {
    return static_cast<std::size_t>((prefix << shift_) >> (64 - bits_));
  }

  std::string_view key_of(const Slot& slot) const noexcept {
    return {entries()[slot.entry].key_data, slot.key_size};
  }
  // Prefixes cover keys of up to eight bytes whole.
  bool same_key(const Slot& a, const Slot& b) const noexcept {
    return a.prefix == b.prefix && a.key_size == b.key_size &&
           (a.key_size <= 8 || key_of(a) == key_of(b));
  }

  // starts()[b] becomes the first slot of bucket b, starts()[bucket_count()]
  // the number of slots.
  void count_buckets() noexcept {
    std::uint32_t* const starts = this->starts();
    std::fill(starts, starts + bucket_count() + 1, 0);
    const Slot* const slots = this->slots();
    for (std::size_t i = 0; i < size_; ++i)
      ++starts[bucket_of(slots[i].prefix) + 1];
    for (std::size_t b = 0; b < bucket_count(); ++b)
      starts[b + 1] += starts[b];
  }

  // Moves every slot into its bucket, in place: each move puts one slot
  // where it belongs and picks up the one it displaces.
  void place_in_buckets() noexcept {
    std::array<std::uint32_t, (std::size_t{1} << kMaxBucketBits)> next;
    const std::uint32_t* const starts = this->starts();
    std::copy(starts, starts + bucket_count(), next.begin());
    Slot* const slots = this->slots();
    for (std::size_t b = 0; b < bucket_count(); ++b) {
      while (next[b] < starts[b + 1]) {
        Slot slot = slots[next[b]];
        for (std::size_t to = bucket_of(slot.prefix); to != b; to = bucket_of(slot.prefix))
          std::swap(slot, slots[next[to]++]);
        slots[next[b]++] = slot;
      }
    }
  }

  Entry* entries() noexcept { return reinterpret_cast<Entry*>(storage_.data()); }
  const Entry* entries() const noexcept { return reinterpret_cast<const Entry*>(storage_.data()); }
  Slot* slots() noexcept { return reinterpret_cast<Slot*>(storage_.data() + slots_at_); }
  const Slot* slots() const noexcept {
    return reinterpret_cast<const Slot*>(storage_.data() + slots_at_);
  }
  std::uint32_t* starts() noexcept {
    return reinterpret_cast<std::uint32_t*>(storage_.data() + starts_at_);
  }
  const std::uint32_t* starts() const noexcept {
    return reinterpret_cast<const std::uint32_t*>(storage_.data() + starts_at_);
  }

  Bytes storage_;             // the pairs, the slots, the bucket starts
  unsigned bits_ = 1;         // bits of a bucket number
  unsigned shift_ = 0;        // leading bits every prefix shares
  std::size_t slots_at_ = 0;  // offset of the slots in storage_
  std::size_t starts_at_ = 0; // offset of the bucket starts in storage_
  std::size_t size_ = 0;      // pairs inserted, then pairs kept
  bool ascending_ = true;     // every prefix above the one before
  std::uint64_t first_prefix_ = 0;
  std::uint64_t last_prefix_ = 0;
  std::uint64_t differing_ = 0; // bits in which some prefix differs from the first
};

} // namespace quellmark_dat::detail
