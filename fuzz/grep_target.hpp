#pragma once

// Body of the fuzz target over xra grep's pattern compilation and scan.
// Shared by the libFuzzer entry point and xra's regression replay test; a
// broken invariant aborts with a message.

#include "fuzz_check.hpp"
#include "stack/grep_pattern.hpp"
#include "stack/line_scanner.hpp"
#include "stack/pattern_cost.hpp"
#include "stack/utf16_decoder.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace posecat_fuzz {

struct GrepLine {
  std::uint64_t offset;
  std::string text;
  friend bool operator==(const GrepLine&, const GrepLine&) = default;
};

// The lines found in `data` fed `piece` bytes at a time.
inline std::vector<GrepLine>
grep_lines(const xra::GrepPattern& pattern, std::string_view data, std::size_t piece,
           xra::LineScanner::Limits limits = xra::LineScanner::kLimits) {
  xra::GrepPattern::Scratch scratch(pattern);
  std::vector<GrepLine> lines;
  xra::LineScanner scanner(
      pattern, scratch,
      [&](std::uint64_t offset, std::string_view line) {
        lines.push_back({offset, std::string(line)});
        return true;
      },
      limits);
  for (std::size_t at = 0; at < data.size(); at += piece) {
    auto fed = scanner.feed(data.substr(at, piece), at);
    check(fed.has_value() && *fed, "a scan failed or stopped");
  }
  auto done = scanner.finish();
  check(done.has_value() && *done, "the end of a scan failed or stopped");
  return lines;
}

// The lines of `data` that match when scanned one by one.
inline std::vector<GrepLine> lines_alone(const xra::GrepPattern& pattern, std::string_view data) {
  xra::GrepPattern::Scratch scratch(pattern);
  std::vector<GrepLine> lines;
  for (std::size_t start = 0; start < data.size();) {
    const std::size_t end = std::min(data.find('\n', start), data.size());
    const std::string_view line = data.substr(start, end - start);
    bool found = false;
    auto scanned = pattern.scan(line, scratch, [&](std::uint64_t) {
      found = true;
      return false;
    });
    check(scanned.has_value(), "a scan of one line failed");
    if (found) lines.push_back({start, std::string(line)});
    start = end + 1;
  }
  return lines;
}

// Input: a byte of options, a byte of pattern length, the pattern, then
// the bytes to search. A pattern compiles or is refused with a message
// that names a position or a limit; a compiled one finds the same lines
// however the bytes are cut into pieces, each a real line of the input.
// UTF-16LE decoding does not depend on the cuts either.
inline void fuzz_grep_scan(std::span<const std::uint8_t> input) {
  if (input.size() < 2) return;
  const std::uint8_t flags = input[0];
  const std::size_t length = std::min<std::size_t>(input[1], input.size() - 2);
  xra::PatternOptions options;
  options.pattern.assign(reinterpret_cast<const char*>(input.data()) + 2, length);
  options.fixed = (flags & 1) != 0;
  options.ignore_case = (flags & 2) != 0;
  options.word = (flags & 4) != 0;
  const std::size_t piece = std::size_t{1} + (flags >> 3);
  const std::span<const std::uint8_t> bytes = input.subspan(2 + length);
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  xra::Utf16Decoder whole;
  whole.decode(bytes, 0);
  std::string text = whole.text();
  std::vector<std::uint64_t> origins = whole.origins();
  whole.finish();
  text += whole.text();
  origins.insert(origins.end(), whole.origins().begin(), whole.origins().end());
  xra::Utf16Decoder cut;
  std::string cut_text;
  std::vector<std::uint64_t> cut_origins;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    cut.decode(bytes.subspan(at, std::min(piece, bytes.size() - at)), at);
    cut_text += cut.text();
    cut_origins.insert(cut_origins.end(), cut.origins().begin(), cut.origins().end());
  }
  cut.finish();
  cut_text += cut.text();
  cut_origins.insert(cut_origins.end(), cut.origins().begin(), cut.origins().end());
  check(text == cut_text && origins == cut_origins, "UTF-16LE decoding depends on the pieces");
  check(std::is_sorted(origins.begin(), origins.end()), "decoded origins go backwards");

  // A bound below the tool's keeps each compile short. What it lets through
  // costs no more than it by the pattern's own measure, and a pattern over
  // it is refused as too costly unless it is refused earlier for a NUL.
  options.max_cost = 200;
  const std::uint64_t cost = options.fixed ? 0 : xra::measure_pattern(options.pattern).cost;
  auto pattern = xra::GrepPattern::compile(options);
  if (pattern) check(cost <= options.max_cost, "a pattern over its cost bound compiled");
  if (cost > options.max_cost && options.pattern.find('\0') == std::string::npos) {
    check(!pattern && pattern.error().message().starts_with("pattern too costly: "),
          "a pattern over its cost bound was not refused as too costly");
  }
  if (!pattern) {
    const std::string& message = pattern.error().message();
    check(message.starts_with("invalid pattern at byte ") ||
              message.starts_with("invalid pattern: ") ||
              message.starts_with("pattern too large: ") ||
              message.starts_with("pattern too costly: "),
          "a refused pattern is not named invalid, too large or too costly");
    return;
  }
  const auto lines = grep_lines(*pattern, data, data.size() + 1);
  check(lines == lines_alone(*pattern, data), "a line found does not match alone, or one missed");
  check(lines == grep_lines(*pattern, data, piece), "the lines found depend on the pieces");
  // Small windows: lines longer than one are held in part, shown in part,
  // and still come in order, each at most once.
  const xra::LineScanner::Limits small{16, 4};
  const auto windowed = grep_lines(*pattern, data, piece, small);
  std::size_t longest = 0;
  for (std::size_t start = 0; start <= data.size();) {
    const std::size_t end = std::min(data.find('\n', start), data.size());
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  if (longest <= small.max_line) {
    check(windowed == lines, "small windows change short lines");
  }
  for (const auto* found : {&lines, &windowed}) {
    std::uint64_t next = 0;
    for (const GrepLine& line : *found) {
      check(line.offset >= next && line.offset <= data.size(), "a line out of order or range");
      check(data.substr(line.offset, line.text.size()) == line.text, "a line is not the input's");
      check(line.text.find('\n') == std::string::npos, "a line holds a line feed");
      if (found == &lines) {
        check(line.offset == 0 || data[line.offset - 1] == '\n', "a line starts mid-line");
      }
      next = line.offset + line.text.size() + 1;
    }
  }
}

} // namespace posecat_fuzz
