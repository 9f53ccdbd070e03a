/*
 * Walks a slice of an archive's stored index in blocks, decoding each record and handing it to a
 * callback together with its position in the whole index. A helper turns a record's fixed-width
 * namespace field into text fit for messages.
 */
#include "archive_index.hpp"

#include "quellmark_dat/utf8.hpp"

#include <algorithm>
#include <vector>

namespace xra {

using quellmark_dat::DatError;
using quellmark_dat::XraEntry;

std::expected<void, DatError>
for_each_index_record(const quellmark_dat::XraReader& reader, std::uint32_t first,
                      std::uint32_t count,
                      const std::function<void(std::uint32_t, const XraEntry&)>& visit) {
  constexpr std::uint32_t kBlock = 4096;
  std::vector<std::uint8_t> buffer(std::min(count, kBlock) * XraEntry::kSize);
  std::uint32_t done = 0;
  while (done < count) {
    // A count of 10000 is read as blocks of 4096, 4096 and 1808 records.
    const std::uint32_t n = std::min(count - done, kBlock);
    // Widened to 64 bits before adding, so the byte offset built from it cannot wrap.
    const std::uint64_t position = std::uint64_t{first} + done;
    std::span<std::uint8_t> block(buffer.data(), std::size_t{n} * XraEntry::kSize);
    if (auto ok = reader.source().read_exact_at_compat(block, reader.header().index_offset +
                                                                  position * XraEntry::kSize);
        !ok) {
      return std::unexpected(DatError::io(ok.error()));
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      auto entry =
          XraEntry::decode(block.subspan(std::size_t{i} * XraEntry::kSize, XraEntry::kSize));
      // Records before the bad one have already been visited by now.
      if (!entry) return std::unexpected(DatError::bin_read(std::move(entry.error())));
      visit(static_cast<std::uint32_t>(position + i), *entry);
    }
    done += n;
  }
  return {};
}

std::string field_label(const std::array<std::uint8_t, 32>& field) {
  // With no zero in the field, all 32 bytes are the label.
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return quellmark_dat::to_utf8_lossy(std::string_view(
      reinterpret_cast<const char*>(field.data()), static_cast<std::size_t>(end - field.begin())));
}

} // namespace xra
