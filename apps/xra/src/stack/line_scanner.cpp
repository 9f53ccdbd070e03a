#include "stack/line_scanner.hpp"

#include <cstring>

namespace xra {

using quellmark_content::Error;

namespace {

// Index just past the last line feed in text[0, end), 0 when none.
std::size_t line_start_before(std::string_view text, std::size_t end) {
  if (end == 0) return 0;
  const void* nl = ::memrchr(text.data(), '\n', end);
  return nl == nullptr ? 0
                       : static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
}

} // namespace

std::expected<bool, Error> LineScanner::feed(std::string_view text, std::uint64_t base) {
  if (stopped_) return false;
  if (window_.empty()) base_ = base;
  window_.append(text);
  return scan(false);
}

std::expected<bool, Error> LineScanner::feed_mapped(std::string_view text,
                                                    std::span<const std::uint64_t> origins) {
  if (stopped_) return false;
  mapped_ = true;
  window_.append(text);
  origins_.insert(origins_.end(), origins.begin(), origins.end());
  return scan(false);
}

std::expected<bool, Error> LineScanner::finish() {
  if (stopped_) return false;
  return scan(true);
}

std::expected<bool, Error> LineScanner::line_matches(std::size_t start, std::size_t end) {
  if (!line_scratch_) line_scratch_.emplace(pattern_);
  bool found = false;
  auto scanned = pattern_.scan(std::string_view(window_).substr(start, end - start), *line_scratch_,
                               [&](std::uint64_t) {
                                 found = true;
                                 return false;
                               });
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  return found;
}

std::expected<bool, Error> LineScanner::scan(bool last) {
  const std::string_view window(window_);
  const std::size_t size = window.size();
  std::size_t final_end = size; // matches ending here or before are judged now
  bool long_line = false;
  if (!last) {
    const std::size_t line_start = line_start_before(window, size);
    if (size - line_start <= limits_.max_line && !(mid_line_ && line_start == 0)) {
      final_end = line_start;
    } else if (size >= limits_.max_line) {
      final_end = size - limits_.overlap;
      long_line = true;
    } else {
      final_end = line_start;
    }
    if (final_end == 0) return true; // wait for the line to go on
  }

  // A short line is scanned only once complete; a long one with the bytes
  // after final_end as context for `\b` and `$`.
  const std::size_t scan_length = long_line ? size : final_end;
  std::size_t reported_start = SIZE_MAX; // line start of the last report
  bool last_line_reported = false;       // the line reaching the window's end
  bool next_line_matched = false;        // a match ended where the held line starts
  std::size_t rejected_start = SIZE_MAX; // line start of one with no match of its own
  // A match that ended just after a line feed, at the start of the line
  // held last time, counts for that line: it is reported now that the line
  // is here, in order, before the lines after it.
  if (first_line_matched_ && size > 0) {
    first_line_matched_ = false;
    const void* nl = std::memchr(window.data(), '\n', size);
    const std::size_t line_end =
        nl == nullptr ? size
                      : static_cast<std::size_t>(static_cast<const char*>(nl) - window.data());
    auto own = line_matches(0, line_end);
    if (!own) return std::unexpected(std::move(own.error()));
    if (!*own) rejected_start = 0;
    if (*own) {
      if (line_end == size) last_line_reported = true;
      reported_start = 0;
      if (!on_line_(origin(0), window.substr(0, line_end))) {
        stopped_ = true;
        return false;
      }
    }
  }
  std::optional<Error> failure;
  auto on_end = [&](std::uint64_t end64) -> bool {
    const auto end = static_cast<std::size_t>(end64);
    if (end > final_end) return false;
    if (end < min_end_) return true;
    // The line of a match is the one holding its last byte; an empty match
    // just after a line feed is on the line that starts there.
    const std::size_t at = end > 0 && window[end - 1] != '\n' ? end - 1 : end;
    const std::size_t start = line_start_before(window, at);
    if (start == reported_start) return true;
    // Past the last line feed of the text there is no line.
    if (start >= final_end && (start == size || !last)) {
      if (start == final_end && !last && !long_line) next_line_matched = true;
      return true;
    }
    if (start == 0 && mid_line_ && line_reported_) return true;
    if (start == rejected_start) return true;
    const void* nl = std::memchr(window.data() + at, '\n', size - at);
    const std::size_t line_end =
        nl == nullptr ? size
                      : static_cast<std::size_t>(static_cast<const char*>(nl) - window.data());
    // The engine reports where a match ends, not where it starts: one that
    // began on an earlier line shows up here too.
    auto own = line_matches(start, line_end);
    if (!own) {
      failure = std::move(own.error());
      return false;
    }
    if (!*own) {
      rejected_start = start;
      return true;
    }
    reported_start = start;
    if (line_end == size) last_line_reported = true;
    if (!on_line_(origin(start), window.substr(start, line_end - start))) {
      stopped_ = true;
      return false;
    }
    return true;
  };
  auto scanned = pattern_.scan(window.substr(0, scan_length), scratch_, on_end);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  if (failure) return std::unexpected(std::move(*failure));
  if (stopped_) return false;
  if (last) {
    window_.clear();
    origins_.clear();
    return true;
  }

  // Keep the text not yet judged: the line not yet ended, or the tail of
  // a long line with limits_.overlap bytes already judged.
  const std::size_t cut = long_line ? final_end - limits_.overlap : final_end;
  if (long_line) {
    const bool continued = mid_line_ && line_start_before(window, size) == 0;
    line_reported_ = last_line_reported || (continued && line_reported_);
  } else {
    line_reported_ = false;
  }
  first_line_matched_ = next_line_matched;
  mid_line_ = long_line;
  min_end_ = long_line ? limits_.overlap + 1 : 0;
  base_ += cut;
  window_.erase(0, cut);
  if (mapped_)
    origins_.erase(origins_.begin(), origins_.begin() + static_cast<std::ptrdiff_t>(cut));
  return true;
}

} // namespace xra
