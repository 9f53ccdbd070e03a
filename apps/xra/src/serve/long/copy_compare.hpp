#pragma once

#include "quellmark_content/error.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace xra {

class EntryContents;

// Two copies of a key read side by side: one page of each, where they first
// differ and the first difference after the page.
struct CopyComparison {
  std::uint64_t at = 0; // start of the pages, a multiple of 16
  std::string a_page;   // bytes [at, at + page) of each copy, as far as it reaches
  std::string b_page;
  std::optional<std::uint64_t> first_difference; // none: the copies are equal
  std::optional<std::uint64_t> next_difference;  // the first at or after at + page
};

// The comparison of two copies, made a share at a time. Both are read
// forward in step, a piece at a time, and the walk stops once all three are
// known, so memory stays at a few pieces whatever the sizes. A copy that
// ends first differs from the other from its end on. Two large equal copies
// are read to their ends, so the walk can be resumed: each call reads on
// until the comparison is known or `until` has passed.
class CopyCompare {
public:
  CopyCompare(std::unique_ptr<EntryContents> a, std::unique_ptr<EntryContents> b, std::uint64_t at,
              std::uint64_t page);
  ~CopyCompare();
  CopyCompare(const CopyCompare&) = delete;
  CopyCompare& operator=(const CopyCompare&) = delete;

  // True once the comparison is known; false when `until` came first.
  std::expected<bool, quellmark_content::Error> run(std::chrono::steady_clock::time_point until);
  // The comparison, once run() gave true.
  const CopyComparison& result() const { return result_; }

private:
  // A copy's contents with the offset of the piece in hand.
  struct Cursor {
    std::unique_ptr<EntryContents> contents;
    std::span<const std::uint8_t> piece;
    std::uint64_t at = 0; // offset of piece's first byte
    bool ended = false;

    std::expected<void, quellmark_content::Error> fill();
    // Moves past the first `n` bytes of the piece, keeping those in [from, to).
    void take(std::size_t n, std::uint64_t from, std::uint64_t to, std::string& kept);
  };

  // One more pair of pieces compared; true once one copy has ended or all
  // that is asked is known.
  std::expected<bool, quellmark_content::Error> step_together();
  // One more piece of the longer copy's page; true once it is in.
  std::expected<bool, quellmark_content::Error> step_longer();

  Cursor left_, right_;
  std::uint64_t end_; // of the pages
  CopyComparison result_;
  bool together_ = true; // both copies still being read in step
  bool done_ = false;
};

} // namespace xra
