/*
 * Searches the entries of a view for a pattern and writes one page of matches as JSON, with a
 * cursor to the next page. prepare() works in slices: next_entry() opens a search, its steps
 * report to matched(), and end_entry() clears the counters before the following entry. The page
 * ends when it is full, when its budget is spent, or when the view ends or fails. Whatever the
 * reason, the "matches" array opened by the constructor is closed first and finish() completes the
 * document.
 */
#include "serve/long/grep_page.hpp"

#include "answers/entry_record.hpp"
#include "serve/transport/json_answer.hpp"

#include "quellmark_content/error_report.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace xra {

using quellmark_content::Error;
using quellmark_content::ResolvedView;
using quellmark_content::ServedEntry;
using quellmark_content::ViewSource;
using tool_common::JsonWriter;

namespace {

std::string hex_of(std::string_view bytes) {
  std::string out;
  for (const char c : bytes)
    out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

std::optional<std::string> bytes_of_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    // from_chars stops at the first character that isn't a digit, so "1g" parses as 1 but ends too
    // early and is refused.
    if (ec != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    out += static_cast<char>(value);
  }
  return out;
}

std::optional<std::uint64_t> number_of(std::string_view text, int base) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Empty text, trailing characters and values too large for 64 bits are all refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

} // namespace

// The label is written in hex so that a dot inside it can't be taken for a separator. The label
// "ab" with id 255 and skip 3 becomes "6162.ff.3".
std::string GrepCursor::text() const {
  return fmt::format("{}.{:x}.{}", hex_of(ns.as_str()), id, skip);
}

std::optional<GrepCursor> GrepCursor::parse(std::string_view text) {
  const std::size_t a = text.find('.');
  const std::size_t b = a == text.npos ? a : text.find('.', a + 1);
  if (b == text.npos) return std::nullopt;
  const auto label = bytes_of_hex(text.substr(0, a));
  const auto id = number_of(text.substr(a + 1, b - a - 1), 16);
  const auto skip = number_of(text.substr(b + 1), 10);
  // One past the largest 32-bit id is allowed, as a page that ends after entry 0xFFFFFFFF gives
  // the cursor 0x100000000. A third dot would be part of the last field and make its number fail.
  if (!label || !id || !skip || *id > 0xFFFFFFFFull + 1) return std::nullopt;
  auto ns = quellmark_dat::ResourceNamespace::from_text(*label);
  if (!ns) return std::nullopt;
  return GrepCursor{*ns, *id, *skip};
}

GrepPage::GrepPage(GrepPattern pattern, bool utf16le, std::vector<ViewSource> sources,
                   std::vector<std::size_t> numbers, std::optional<GrepCursor> from, Limits limits)
    : pattern_(std::move(pattern)), scratch_(pattern_), utf16le_(utf16le),
      view_(std::make_unique<ResolvedView>(std::move(sources))), numbers_(std::move(numbers)),
      from_(std::move(from)), limits_(limits), json_(std::make_unique<JsonWriter>()) {
  json_->begin_object().key("matches").begin_array();
}

GrepPage::~GrepPage() = default;

bool GrepPage::matched(const EntryMatch& match) {
  // Counts the match even when it is passed over, so entry_matches_ is the position within the
  // entry. With skip_ = 3 the first three are passed over and the fourth is written.
  if (entry_matches_++ < skip_) return true;
  const ServedEntry& served = *entry_;
  const ViewSource& source = view_->source(served.source);
  JsonWriter& json = *json_;
  json.begin_object()
      .field("namespace", served.namespace_->as_str())
      .field("file_id", file_id_text(served.entry.file_id))
      .field("archive", source.shown)
      .field("index", static_cast<std::uint64_t>(numbers_[served.source]))
      .field("serves", true)
      .field("offset", match.offset)
      .field("encoding", match.decoded ? "utf-16le" : "bytes")
      .field("binary", match.binary);
  if (match.binary) {
    json.key("line").null();
  } else {
    json.field("line", match.line.substr(0, limits_.line_bytes))
        .field("line_truncated", match.line.size() > limits_.line_bytes);
  }
  json.end_object();
  // False tells the search that the page is full.
  return ++matches_ < limits_.matches;
}

bool GrepPage::next_entry() {
  auto served = view_->next();
  // The end of the view and an error both end the page without a cursor; the error is added beside
  // the matches already written.
  if (!served || !*served) {
    json_->end_array();
    if (!served) json_->field("error", quellmark_content::format_error_report(served.error()));
    finish(std::nullopt);
    return false;
  }
  entry_ = std::move(*served);
  // Matches the pages before gave are passed over only in the entry they
  // came from: the cursor's key may be gone since.
  skip_ = 0;
  if (from_ && entry_->entry.file_id == from_->id && *entry_->namespace_ == from_->ns) {
    skip_ = from_->skip;
  }
  // Cleared after the first entry whether or not it was the cursor's, so that no later entry can
  // have matches passed over.
  from_.reset();
  const ViewSource& source = view_->source(entry_->source);
  search_ =
      std::make_unique<EntrySearch>(*source.reader, entry_->entry, pattern_, scratch_, utf16le_,
                                    [this](const EntryMatch& match) { return matched(match); });
  return true;
}

// entry_ is left in place, because prepare() still needs it to build the cursor when the budget
// ends the page.
void GrepPage::end_entry() {
  ++searched_;
  bytes_ += entry_->entry.size;
  search_.reset();
  skip_ = 0;
  entry_matches_ = 0;
}

bool GrepPage::prepare() {
  if (ready_) return true;
  const auto until = std::chrono::steady_clock::now() + limits_.slice;
  if (!started_) {
    started_ = true;
    // The page's time starts with the first call, not with construction, and includes the pauses
    // between slices.
    began_ = std::chrono::steady_clock::now();
    if (!scratch_.ok()) {
      json_->end_array().field("error", "out of memory for the pattern's scratch space");
      finish(std::nullopt);
      return true;
    }
    if (from_) {
      if (auto sought = view_->seek(from_->ns, from_->id); !sought) {
        json_->end_array().field("error", quellmark_content::format_error_report(sought.error()));
        finish(std::nullopt);
        return true;
      }
    }
  }
  for (;;) {
    // No search in hand means the walk stands between two entries; otherwise a search left by an
    // earlier call is continued.
    if (!search_) {
      // Between entries: the page's budget is looked at here.
      if (searched_ != 0 && (bytes_ >= limits_.bytes || errors_.size() >= limits_.matches ||
                             std::chrono::steady_clock::now() >= began_ + limits_.time)) {
        json_->end_array();
        const auto& e = entry_->entry;
        // Widened to 64 bits before adding 1, so that the largest id doesn't wrap to 0 and start
        // the namespace again.
        finish(GrepCursor{*entry_->namespace_, std::uint64_t{e.file_id} + 1, 0});
        return true;
      }
      if (!next_entry()) return true;
    }
    auto more = search_->step();
    if (!more) {
      // An entry that fails doesn't end the page: its error is kept for finish(), and matches it
      // gave before stay in the answer.
      errors_.push_back({*entry_, more.error()});
      end_entry();
    } else if (!*more) {
      if (matches_ >= limits_.matches) {
        // Full, perhaps inside the entry: the next page starts at it again
        // and passes over what this one gave.
        json_->end_array();
        // entry_matches_ includes those passed over: a page that skipped 3 and then wrote 100 from
        // this entry hands on a skip of 103.
        finish(GrepCursor{*entry_->namespace_, entry_->entry.file_id, entry_matches_});
        return true;
      }
      end_entry();
    }
    // Looked at after a step, so each call that gets this far has made progress.
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

// Expects the "matches" array to be closed and the outer object still open. Without a cursor
// "next" is null, which tells the client that no page follows.
void GrepPage::finish(std::optional<GrepCursor> next) {
  JsonWriter& json = *json_;
  json.key("errors").begin_array();
  for (const auto& [served, error] : errors_) {
    json.begin_object()
        .field("namespace", served.namespace_->as_str())
        .field("file_id", file_id_text(served.entry.file_id))
        .field("archive", view_->source(served.source).shown)
        .field("index", static_cast<std::uint64_t>(numbers_[served.source]))
        .field("error", quellmark_content::format_error_report(error))
        .end_object();
  }
  json.end_array().field("searched", searched_).key("next");
  if (next) {
    json.string(next->text());
  } else {
    json.null();
  }
  body_ = json.end_object().take();
  ready_ = true;
}

} // namespace xra
