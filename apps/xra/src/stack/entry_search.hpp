#pragma once

#include "stack/grep_pattern.hpp"
#include "stack/line_scanner.hpp"
#include "stack/utf16_decoder.hpp"

#include "quellmark_content/error.hpp"
#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/entry_reader.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

namespace xra {

// One matching line of an entry.
struct EntryMatch {
  std::uint64_t offset;  // entry offset of the line's first byte
  std::string_view line; // the line, or the part of it held
  bool decoded;          // found in the text read as UTF-16LE
  bool binary;           // the contents it was found in look binary
};

// Searches one entry's contents a piece at a time, so a caller can stop
// between pieces or spread the search over turns of its own. Not movable:
// its scanners call back into it.
class EntrySearch {
public:
  // False from the callback stops the search.
  using OnMatch = std::function<bool(const EntryMatch&)>;

  EntrySearch(const quellmark_dat::XraReader& reader, const quellmark_dat::XraEntry& entry,
              const GrepPattern& pattern, GrepPattern::Scratch& scratch, bool utf16le,
              OnMatch on_match, quellmark_dat::EntryReadLimits limits = {});
  EntrySearch(const EntrySearch&) = delete;
  EntrySearch& operator=(const EntrySearch&) = delete;

  // Searches the next piece; false once the entry is done or the callback
  // stopped it. An error (unwrapped) when reading or scanning fails.
  std::expected<bool, quellmark_content::Error> step();

private:
  std::expected<bool, quellmark_content::Error> finish();

  std::expected<quellmark_dat::EntryReader, quellmark_dat::DatError> pieces_;
  OnMatch on_match_;
  bool utf16le_;
  LineScanner raw_;
  LineScanner decoded_;
  Utf16Decoder utf16_;
  std::uint64_t offset_ = 0;
  bool first_ = true;
  bool first_decoded_ = true;
  bool binary_ = false;
  bool decoded_binary_ = false;
  bool done_ = false;
};

} // namespace xra
