#pragma once

#include "stack/grep_pattern.hpp"

#include "quellmark_content/error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace xra {

// Finds the lines that match a pattern in text fed a piece at a time,
// each line reported once, in order. A line matches when the pattern
// matches within it: a match that takes in a line feed counts for no
// line, so what is found does not depend on where the pieces are cut.
// Memory stays bounded by the window sizes below whatever the length of
// the text or of its lines:
// - a line up to kMaxLine bytes is held whole until it ends, so a match
//   anywhere in it is found, across pieces too;
// - of a longer line only the last kOverlap bytes are held back: a match
//   in it is found when it is at most kOverlap bytes long, and the part of
//   the line held is what is shown.
class LineScanner {
public:
  static constexpr std::size_t kMaxLine = std::size_t{256} << 10;
  static constexpr std::size_t kOverlap = std::size_t{16} << 10;

  // The window sizes; smaller ones let tests reach long lines cheaply.
  struct Limits {
    std::size_t max_line;
    std::size_t overlap; // under max_line / 2
  };
  static constexpr Limits kLimits{kMaxLine, kOverlap};

  // A matching line (or the part of it held): the entry offset of its
  // first byte and its bytes. False from the callback stops the scan.
  using OnLine = std::function<bool(std::uint64_t offset, std::string_view line)>;

  LineScanner(const GrepPattern& pattern, GrepPattern::Scratch& scratch, OnLine on_line,
              Limits limits = kLimits)
      : pattern_(pattern), scratch_(scratch), on_line_(std::move(on_line)), limits_(limits) {}

  // Appends text that starts at entry offset `base` and runs on byte for
  // byte. False once the callback stopped the scan.
  std::expected<bool, quellmark_content::Error> feed(std::string_view text, std::uint64_t base);
  // Appends text whose byte i came from entry offset origins[i] (decoded
  // text).
  std::expected<bool, quellmark_content::Error> feed_mapped(std::string_view text,
                                                            std::span<const std::uint64_t> origins);
  // Scans what is held; the text has ended.
  std::expected<bool, quellmark_content::Error> finish();

private:
  std::expected<bool, quellmark_content::Error> scan(bool last);
  // Whether window_[start, end) holds a match of its own.
  std::expected<bool, quellmark_content::Error> line_matches(std::size_t start, std::size_t end);
  std::uint64_t origin(std::size_t index) const {
    return mapped_ ? origins_[index] : base_ + index;
  }

  const GrepPattern& pattern_;
  GrepPattern::Scratch& scratch_;
  // For lines checked alone from inside a scan; made at the first one.
  std::optional<GrepPattern::Scratch> line_scratch_;
  OnLine on_line_;
  Limits limits_;
  std::string window_;
  std::vector<std::uint64_t> origins_; // when mapped_
  bool mapped_ = false;
  std::uint64_t base_ = 0; // entry offset of window_[0] when not mapped
  // window_ starts inside a line (one longer than kMaxLine)...
  bool mid_line_ = false;
  // ...that was already reported.
  bool line_reported_ = false;
  // A match ended at window_[0], the start of a line.
  bool first_line_matched_ = false;
  // Matches ending before this were judged in the window before.
  std::size_t min_end_ = 0;
  bool stopped_ = false;
};

} // namespace xra
