#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

namespace quellmark_dat {

// An owned byte buffer whose storage is not initialised on allocation, so a
// large buffer costs resident memory only for the pages actually written.
class Bytes {
public:
  // Empty, and ok().
  Bytes() = default;

  // Storage for `size` bytes, contents unspecified. When the memory cannot
  // be obtained the result is empty and ok() is false.
  static Bytes uninitialized(std::size_t size) noexcept;
  // A copy of `data`.
  static Bytes copy_of(std::span<const std::uint8_t> data);

  bool ok() const noexcept { return !failed_; }                     // the storage was obtained
  std::uint8_t* data() noexcept { return data_.get(); }             // first byte
  const std::uint8_t* data() const noexcept { return data_.get(); } // first byte
  std::size_t size() const noexcept { return size_; }               // logical size
  bool empty() const noexcept { return size_ == 0; }                // size() is 0
  std::span<std::uint8_t> span() noexcept { return {data_.get(), size_}; }             // the bytes
  std::span<const std::uint8_t> span() const noexcept { return {data_.get(), size_}; } // the bytes
  // The bytes as text, unchecked.
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(data_.get()), size_};
  }

  // Shortens the logical size; never grows. Keeps the storage.
  void truncate(std::size_t size) noexcept {
    if (size < size_) size_ = size;
  }

private:
  struct Free {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<std::uint8_t[], Free> data_;
  std::size_t size_ = 0;
  bool failed_ = false;
};

} // namespace quellmark_dat
