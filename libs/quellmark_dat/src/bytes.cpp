#include "quellmark_dat/bytes.hpp"

#include <cstring>

namespace quellmark_dat {

Bytes Bytes::uninitialized(std::size_t size) noexcept {
  Bytes bytes;
  if (size == 0) return bytes;
  // malloc leaves the memory untouched: large blocks come from fresh,
  // lazily mapped pages.
  bytes.data_.reset(static_cast<std::uint8_t*>(std::malloc(size)));
  if (bytes.data_) bytes.size_ = size;
  else bytes.failed_ = true;
  return bytes;
}

Bytes Bytes::copy_of(std::span<const std::uint8_t> data) {
  Bytes bytes = uninitialized(data.size());
  if (bytes.data_) std::memcpy(bytes.data(), data.data(), data.size());
  return bytes;
}

} // namespace quellmark_dat
