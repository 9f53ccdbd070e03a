#pragma once

// An in-memory source for tests and fuzz targets: an archive image read
// without a file.

#include "quellmark_dat/file_ext.hpp"

#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <utility>
#include <vector>

namespace posecat_test {

class MemorySource final : public quellmark_dat::FileExtPolyfill {
public:
  // Serves these bytes.
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // The number of bytes.
  std::expected<std::uint64_t, quellmark_dat::IoError> len_compat() const override {
    return bytes_.size();
  }

  // Copies from the bytes; past their end is an unexpected end of file.
  std::expected<void, quellmark_dat::IoError>
  read_exact_at_compat(std::span<std::uint8_t> buffer, std::uint64_t offset) const override {
    if (buffer.empty()) return {};
    if (offset >= bytes_.size() || bytes_.size() - offset < buffer.size()) {
      return std::unexpected(quellmark_dat::IoError::unexpected_eof());
    }
    std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
    return {};
  }

  // The bytes served.
  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

private:
  std::vector<std::uint8_t> bytes_;
};

} // namespace posecat_test
