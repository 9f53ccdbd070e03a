#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace xra {

// A map from a three-byte run, as a 24-bit number, to a nonzero slot
// number: open addressing over one array, since building the catalog's
// index looks up every run of every text.
class RunSlots {
public:
  // The run's slot, 0 when it has none.
  std::uint32_t find(std::uint32_t run) const noexcept {
    if (keys_.empty()) return 0;
    for (std::size_t i = home(run);; i = (i + 1) & mask_) {
      if (keys_[i] == run + 1) return slots_[i];
      if (keys_[i] == 0) return 0;
    }
  }

  // The run's slot; `make()` gives it one when it has none.
  template <typename Make> std::uint32_t find_or_add(std::uint32_t run, Make make) {
    if ((count_ + 1) * 2 > keys_.size()) grow();
    std::size_t i = home(run);
    for (; keys_[i] != 0; i = (i + 1) & mask_)
      if (keys_[i] == run + 1) return slots_[i];
    keys_[i] = run + 1;
    slots_[i] = make();
    ++count_;
    return slots_[i];
  }

private:
  std::size_t home(std::uint32_t run) const noexcept {
    return static_cast<std::size_t>((run * 0x9E3779B1u) >> shift_) & mask_;
  }

  void grow() {
    std::vector<std::uint32_t> keys(keys_.empty() ? 1024 : keys_.size() * 2, 0);
    std::vector<std::uint32_t> slots(keys.size(), 0);
    keys.swap(keys_);
    slots.swap(slots_);
    mask_ = keys_.size() - 1;
    shift_ = 32 - static_cast<unsigned>(std::countr_zero(keys_.size()));
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == 0) continue;
      std::size_t at = home(keys[i] - 1);
      while (keys_[at] != 0)
        at = (at + 1) & mask_;
      keys_[at] = keys[i];
      slots_[at] = slots[i];
    }
  }

  std::vector<std::uint32_t> keys_; // run + 1; 0 for a free place
  std::vector<std::uint32_t> slots_;
  std::size_t count_ = 0;
  std::size_t mask_ = 0;
  unsigned shift_ = 32;
};

} // namespace xra
