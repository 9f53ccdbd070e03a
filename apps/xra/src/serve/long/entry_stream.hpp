#pragma once

#include "serve/transport/body.hpp"

#include "quellmark_content/error.hpp"
#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/entry_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

namespace xra {

// One entry's contents read forward a piece at a time, decompressed on the
// way when the entry is flagged compressed: memory stays at two pieces and
// one bounded window whatever the entry's size, and a reader that stops
// early pays for what it read. The contents are those read_entry_data
// gives, with its checks.
class EntryContents {
public:
  EntryContents(std::shared_ptr<const quellmark_dat::XraReader> reader,
                const quellmark_dat::XraEntry& entry, std::size_t piece = 65536,
                unsigned window_log_max = quellmark_dat::kDefaultWindowLogMax);
  EntryContents(const EntryContents&) = delete;
  EntryContents& operator=(const EntryContents&) = delete;

  // The number of bytes the contents add up to.
  std::uint64_t size() const noexcept;
  // The stored bytes lie within the archive.
  std::expected<void, quellmark_content::Error> check() const;
  // The next bytes, valid until the next call; empty after the last.
  std::expected<std::span<const std::uint8_t>, quellmark_content::Error> next();
  // Moves ahead to `offset` of the contents without reading up to it, when
  // the entry is stored as it is; false (and no move) when it is compressed.
  bool skip_to(std::uint64_t offset);

private:
  quellmark_content::Error failure(quellmark_dat::DatError error) const;

  // Kept alive for the reader below, which refers to it.
  std::shared_ptr<const quellmark_dat::XraReader> archive_;
  quellmark_dat::XraEntry entry_;
  std::expected<quellmark_dat::EntryReader, quellmark_dat::DatError> pieces_;
};

// The contents of an entry as the body of an answer.
class EntryBody : public BodyStream {
public:
  explicit EntryBody(std::unique_ptr<EntryContents> contents) : contents_(std::move(contents)) {}
  std::uint64_t size() const override { return contents_->size(); }
  std::expected<std::span<const char>, std::string> next() override;

private:
  std::unique_ptr<EntryContents> contents_;
};

} // namespace xra
