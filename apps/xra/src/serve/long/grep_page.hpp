#pragma once

#include "serve/transport/body.hpp"
#include "stack/entry_search.hpp"
#include "stack/grep_pattern.hpp"

#include "quellmark_content/resolved_view.hpp"
#include "quellmark_dat/resource_namespace.hpp"
#include "tool_common/json_writer.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xra {

// Where a page of contents search starts: a key of the stack, and how many
// matches of that key's entry earlier pages already gave.
struct GrepCursor {
  quellmark_dat::ResourceNamespace ns;
  std::uint64_t id; // up to 2^32: past every id of ns
  std::uint64_t skip;

  // "LABEL_HEX.ID_HEX.SKIP": opaque to the page, and no archive text in
  // the clear.
  std::string text() const;
  static std::optional<GrepCursor> parse(std::string_view text);
};

// One page of the find box's contents search: the served copies of the
// stack's keys from a cursor on, searched by xra grep's engine. The search
// runs in prepare(), a slice per turn of the server's loop, so no client
// waits on it for long. A page ends when it holds `limit` matches, when
// its budget is spent (checked between entries) or at the last key; it
// gives the cursor of the next page.
class GrepPage : public WholeBody {
public:
  struct Limits {
    std::uint64_t matches;           // per page
    std::uint64_t bytes;             // of contents searched per page, between entries
    std::chrono::milliseconds time;  // spent on a page, between entries
    std::chrono::microseconds slice; // of searching per turn of the loop
    std::size_t line_bytes;          // of a line shown
  };

  GrepPage(GrepPattern pattern, bool utf16le, std::vector<quellmark_content::ViewSource> sources,
           std::vector<std::size_t> numbers, std::optional<GrepCursor> from, Limits limits);
  ~GrepPage() override;

  bool prepare() override;

private:
  bool matched(const EntryMatch& match);
  // Moves to the next key's entry; false at the end or on an index error.
  bool next_entry();
  void end_entry();
  void finish(std::optional<GrepCursor> next);

  GrepPattern pattern_;
  GrepPattern::Scratch scratch_;
  bool utf16le_;
  std::unique_ptr<quellmark_content::ResolvedView> view_;
  std::vector<std::size_t> numbers_; // the API's archive number per source
  std::optional<GrepCursor> from_;
  Limits limits_;
  bool started_ = false;
  // The entry being searched.
  std::unique_ptr<EntrySearch> search_;
  std::optional<quellmark_content::ServedEntry> entry_;
  std::uint64_t entry_matches_ = 0; // of the entry, skipped ones too
  std::uint64_t skip_ = 0;          // matches of the entry earlier pages gave
  std::uint64_t matches_ = 0;
  std::uint64_t searched_ = 0;                    // entries
  std::uint64_t bytes_ = 0;                       // of the entries searched, as stored in the index
  std::unique_ptr<tool_common::JsonWriter> json_; // "matches" open
  struct EntryError {
    quellmark_content::ServedEntry entry;
    quellmark_content::Error error;
  };
  std::vector<EntryError> errors_;
  std::chrono::steady_clock::time_point began_;
};

} // namespace xra
