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
// A large buffer is a mapping of its own advised for 2 MiB pages: it is
// written once, and a fault per 4 KiB page would cost more than the writing.
class Bytes {
public:
  // An empty buffer.
  Bytes() = default;

  // Storage for `size` bytes, contents unspecified. When the memory cannot
  // be obtained the result is empty and ok() is false.
  static Bytes uninitialized(std::size_t size) noexcept;
  // A buffer holding a copy of `data`; ok() is false when memory ran out.
  static Bytes copy_of(std::span<const std::uint8_t> data);

  // False when the storage could not be obtained.
  bool ok() const noexcept { return !failed_; }
  // The first byte.
  std::uint8_t* data() noexcept { return data_.get(); }
  // The first byte.
  const std::uint8_t* data() const noexcept { return data_.get(); }
  // Number of bytes.
  std::size_t size() const noexcept { return size_; }
  // True without bytes.
  bool empty() const noexcept { return size_ == 0; }
  // The bytes.
  std::span<std::uint8_t> span() noexcept { return {data_.get(), size_}; }
  // The bytes.
  std::span<const std::uint8_t> span() const noexcept { return {data_.get(), size_}; }
  // The bytes as characters.
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(data_.get()), size_};
  }

  // Shortens the logical size; never grows. Keeps the storage.
  void truncate(std::size_t size) noexcept {
    if (size < size_) size_ = size;
  }

private:
  // Frees heap storage, or unmaps a mapping of `mapped` bytes.
  struct Release {
    std::size_t mapped; // length of the mapping, 0 for heap storage
    void operator()(std::uint8_t* p) const noexcept;
  };

  std::unique_ptr<std::uint8_t[], Release> data_;
  std::size_t size_ = 0;
  bool failed_ = false;
};

} // namespace quellmark_dat
