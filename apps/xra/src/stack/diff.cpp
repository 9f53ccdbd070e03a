#include "answers/diff_change.hpp"
#include "base/entry_compare.hpp"
#include "base/file_io.hpp"
#include "base/payload_stream.hpp"
#include "stack/content_mount.hpp"
#include "stack/diff_view.hpp"
#include "stack/stack_commands.hpp"

#include "quellmark_content/pair_walk.hpp"
#include "quellmark_content/resolved_view.hpp"
#include "quellmark_dat/display_path.hpp"
#include "quellmark_dat/resource_source.hpp"
#include "tool_common/json_writer.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <tuple>
#include <utility>

namespace xra {

using quellmark_content::Error;
using quellmark_content::PairWalk;
using quellmark_content::ResolvedView;
using quellmark_content::ServedEntry;
using quellmark_content::ViewSource;
using quellmark_dat::XraEntry;

namespace {

// One side's entry for a key, and the archive it comes from.
struct Side {
  const ViewSource& source;
  const quellmark_dat::ResourceNamespace& namespace_;
  const XraEntry& entry_;
  std::string_view label() const { return namespace_.as_str(); }
  const XraEntry& entry() const { return entry_; }
  const quellmark_dat::XraReader& reader() const { return *source.reader; }
  const std::string& archive() const { return source.shown; }
  std::size_t index = 0; // of `source` among its side's sources
  DiffCopy copy() const { return {label(), index, entry_}; }
};

Side side_of(const ResolvedView& view, const ServedEntry& served) {
  return {view.source(served.source), *served.namespace_, served.entry, served.source};
}

std::string key_text(const Side& side) {
  return quellmark_dat::key_text({side.label(), side.entry().file_id});
}

class Comparison {
public:
  Comparison(bool json, bool stored, Output& out)
      : json_(json), stored_(stored), out_(out), writer_(out) {}
  // Hands the changes to `receiver` instead of writing them.
  Comparison(bool stored, DiffReceiver& receiver, Output& unused)
      : json_(false), stored_(stored), out_(unused), writer_(unused), receiver_(&receiver) {}

  void begin(const std::string& old_shown, const std::string& new_shown) {
    if (json_) write_diff_head(writer_, old_shown, new_shown, stored_);
  }

  void end() {
    if (!json_) return;
    writer_.end_array();
    writer_.end_object();
  }

  void only_in(const Side& side, bool added) {
    ++changes_;
    if (receiver_ != nullptr) {
      receiver_->only_in(side.copy(), added);
      return;
    }
    const CopyRecord copy{side.archive(), &side.entry()};
    write({added ? ChangeKind::Added : ChangeKind::Removed, side.label(), side.entry().file_id, 0,
           added ? nullptr : &copy, added ? &copy : nullptr});
  }

  std::expected<void, Error> both(const Side& old_side, const Side& new_side) {
    const XraEntry& a = old_side.entry();
    const XraEntry& b = new_side.entry();
    // A stored range past the end of its file is trouble whatever the sizes
    // say; the shortcuts below would otherwise call it a change.
    for (const Side* side : {&old_side, &new_side}) {
      if (!side->reader().stored_range_fits(side->entry())) [[unlikely]] {
        auto in_range = side->reader().check_stored_range(side->entry());
        return std::unexpected(read_failure(*side, in_range.error()));
      }
    }
    auto same = same_contents(old_side, new_side);
    if (!same) return std::unexpected(std::move(same.error()));
    if (*same && a.size == b.size && (!stored_ || a.comp_size == b.comp_size) &&
        a.flags == b.flags && a.type_id == b.type_id) {
      return {};
    }
    changed(old_side, new_side, *same);
    return {};
  }

  // The payload streams of a walk with one archive on each side.
  PayloadStream& old_stream(const quellmark_dat::XraReader& reader) {
    return old_payloads_.of(reader);
  }
  PayloadStream& new_stream(const quellmark_dat::XraReader& reader) {
    return new_payloads_.of(reader);
  }

  bool different() const noexcept { return changes_ != 0; }

  // What reading a large entry as a stream may cost.
  void limit_reads(quellmark_dat::EntryReadLimits limits) { limits_ = limits; }

private:
  // Reports a key whose entries differ in `same_contents` or a field.
  void changed(const Side& old_side, const Side& new_side, bool same_contents) {
    const XraEntry& a = old_side.entry();
    const XraEntry& b = new_side.entry();
    std::uint8_t fields = same_contents ? 0 : kDiffContents;
    if (a.size != b.size) fields |= kDiffSize;
    if (stored_ && a.comp_size != b.comp_size) fields |= kDiffStoredSize;
    if (a.flags != b.flags) fields |= kDiffFlags;
    if (a.type_id != b.type_id) fields |= kDiffTypeId;
    ++changes_;
    if (receiver_ != nullptr) {
      receiver_->changed(old_side.copy(), new_side.copy(), fields);
      return;
    }
    const CopyRecord old_copy{old_side.archive(), &a};
    const CopyRecord new_copy{new_side.archive(), &b};
    write({ChangeKind::Changed, new_side.label(), b.file_id, fields, &old_copy, &new_copy});
  }

  void write(const DiffChangeRecord& change) {
    if (json_) {
      write_change_json(writer_, change);
    } else {
      write_change_text(out_, change);
    }
  }

  std::expected<bool, Error> same_contents(const Side& old_side, const Side& new_side) {
    const XraEntry& a = old_side.entry();
    const XraEntry& b = new_side.entry();
    // Equal stored bytes under the same compression flag decode alike, so
    // only entries whose stored bytes differ are decompressed.
    const bool may_match_stored = a.comp_size == b.comp_size;
    if (stored_ && !may_match_stored) return false;
    if (may_match_stored) {
      auto same = equal_bytes(old_side, new_side, true);
      if (!same) return same;
      if (stored_) return *same;
      if (*same && a.compressed() == b.compressed()) return true;
    }
    if (!a.compressed() && !b.compressed()) return false; // the stored bytes were the contents
    return equal_bytes(old_side, new_side, false);
  }

  // Whether the two entries' stored or decoded bytes are equal. Small
  // stored bytes are read whole, along with their neighbours; larger ones,
  // and decoded contents, as two streams, so that memory does not follow
  // their size and each frame's window is held to the limit.
  std::expected<bool, Error> equal_bytes(const Side& old_side, const Side& new_side,
                                         bool as_stored) {
    if (!read_whole(old_side.entry(), as_stored) || !read_whole(new_side.entry(), as_stored)) {
      const auto copy = [&](const Side& side) {
        return as_stored ? stored_bytes_of(side.reader(), side.entry())
                         : ComparedCopy{side.reader(), side.entry()};
      };
      auto same = same_streams(copy(old_side), copy(new_side), limits_);
      if (!same) {
        return std::unexpected(
            read_failure(same.error().first_side ? old_side : new_side, same.error().error));
      }
      return *same;
    }
    auto x = read(old_payloads_, old_side);
    if (!x) return std::unexpected(std::move(x.error()));
    auto y = read(new_payloads_, new_side);
    if (!y) return std::unexpected(std::move(y.error()));
    return std::ranges::equal(*x, *y);
  }

  static bool read_whole(const XraEntry& e, bool as_stored) noexcept {
    constexpr std::uint32_t kStoredAlong = 256 * 1024; // a piece of PayloadStreams
    return e.comp_size <= kStoredAlong && (as_stored || !e.compressed());
  }

  // The entry's stored bytes. Each side's bytes come from its own streams,
  // so the two stay valid together.
  static std::expected<std::span<const std::uint8_t>, Error> read(PayloadStreams& streams,
                                                                  const Side& side) {
    auto bytes = streams.of(side.reader()).stored(side.entry());
    if (!bytes) [[unlikely]]
      return std::unexpected(read_failure(side, bytes.error()));
    return *bytes;
  }

  [[gnu::noinline]] static Error read_failure(const Side& side,
                                              const quellmark_dat::DatError& error) {
    return Error::from_dat(error).context(
        fmt::format("failed to read {} from {}", key_text(side), side.archive()));
  }

  bool json_;
  bool stored_;
  Output& out_;
  tool_common::JsonWriter writer_;
  std::size_t changes_ = 0;
  DiffReceiver* receiver_ = nullptr;
  quellmark_dat::EntryReadLimits limits_;
  PayloadStreams old_payloads_;
  PayloadStreams new_payloads_;
};

// Key order across the two sides. The namespaces of two heads are
// compared once for each pair of spans, not for every key.
class KeyOrder {
public:
  int compare(const ServedEntry& a, const ServedEntry& b) {
    if (a.namespace_ != old_ns_ || b.namespace_ != new_ns_) {
      old_ns_ = a.namespace_;
      new_ns_ = b.namespace_;
      namespaces_ = *old_ns_ == *new_ns_ ? 0 : *old_ns_ < *new_ns_ ? -1 : 1;
    }
    if (namespaces_ != 0) return namespaces_;
    if (a.entry.file_id != b.entry.file_id) return a.entry.file_id < b.entry.file_id ? -1 : 1;
    return 0;
  }

private:
  const quellmark_dat::ResourceNamespace* old_ns_ = nullptr;
  const quellmark_dat::ResourceNamespace* new_ns_ = nullptr;
  int namespaces_ = 0;
};

// Whether `n` bytes at x and y are equal: inline for the payloads of 8 to
// 16 bytes of an index of millions of small entries, where calling memcmp
// costs more than comparing.
bool same_bytes(const std::uint8_t* x, const std::uint8_t* y, std::size_t n) noexcept {
  if (n < 8 || n > 16) return std::memcmp(x, y, n) == 0;
  std::uint64_t x_head = 0;
  std::uint64_t y_head = 0;
  std::uint64_t x_tail = 0;
  std::uint64_t y_tail = 0;
  std::memcpy(&x_head, x, 8);
  std::memcpy(&y_head, y, 8);
  std::memcpy(&x_tail, x + n - 8, 8);
  std::memcpy(&y_tail, y + n - 8, 8);
  return ((x_head ^ y_head) | (x_tail ^ y_tail)) == 0;
}

// True when the two entries are provably alike without reading: equal
// fields and equal stored bytes, both within the pieces at hand. Equal
// stored bytes under the same flags hold equal contents, so this holds in
// either mode; anything else goes to Comparison::both().
bool alike_in_pieces(const PayloadStream::Piece& old_piece, const XraEntry& a,
                     const PayloadStream::Piece& new_piece, const XraEntry& b) noexcept {
  if (a.size != b.size || a.comp_size != b.comp_size || a.flags != b.flags ||
      a.type_id != b.type_id) {
    return false;
  }
  return old_piece.holds(a) && new_piece.holds(b) &&
         same_bytes(old_piece.at(a), new_piece.at(b), a.comp_size);
}

// Where the first pair of a run's heads stops being one key alike in the
// pieces: the loop that passes over nearly every key of two archives that
// differ little, with few enough values live to hold them all in registers.
[[gnu::noinline]] std::pair<const XraEntry*, const XraEntry*>
skip_alike(const XraEntry* a, const XraEntry* a_end, const XraEntry* b, const XraEntry* b_end,
           const PayloadStream::Piece old_piece, const PayloadStream::Piece new_piece) noexcept {
  while (a != a_end && b != b_end && a->file_id == b->file_id &&
         alike_in_pieces(old_piece, *a, new_piece, *b)) {
    ++a;
    ++b;
  }
  return {a, b};
}

// One archive on each side, the usual case: the two indexes walked in step,
// a run of keys of one namespace at a time.
std::expected<void, Error> compare_pair(const ViewSource& old_source, const ViewSource& new_source,
                                        Comparison& comparison) {
  PairWalk walk(old_source, new_source);
  const PayloadStream& old_stream = comparison.old_stream(*old_source.reader);
  const PayloadStream& new_stream = comparison.new_stream(*new_source.reader);
  // Only Comparison::both() reads, so the pieces change only there.
  PayloadStream::Piece old_piece = old_stream.piece();
  PayloadStream::Piece new_piece = new_stream.piece();
  const auto both = [&](const quellmark_dat::ResourceNamespace& ns, const XraEntry& a,
                        const XraEntry& b) -> std::expected<void, Error> {
    if (alike_in_pieces(old_piece, a, new_piece, b)) [[likely]]
      return {};
    auto ok = comparison.both({old_source, ns, a}, {new_source, ns, b});
    old_piece = old_stream.piece();
    new_piece = new_stream.piece();
    return ok;
  };
  PairWalk::Run run;
  PairWalk::Step step;
  for (;;) {
    if (walk.run(run)) {
      const auto& ns = *run.namespace_;
      const XraEntry* a = run.first.data();
      const XraEntry* b = run.second.data();
      const XraEntry* const a_end = a + run.first.size();
      const XraEntry* const b_end = b + run.second.size();
      while (a != a_end && b != b_end) {
        std::tie(a, b) = skip_alike(a, a_end, b, b_end, old_piece, new_piece);
        if (a == a_end || b == b_end) break;
        if (a->file_id == b->file_id) {
          if (auto ok = both(ns, *a, *b); !ok) [[unlikely]]
            return ok;
          ++a;
          ++b;
        } else if (a->file_id < b->file_id) {
          comparison.only_in({old_source, ns, *a}, false);
          ++a;
        } else {
          comparison.only_in({new_source, ns, *b}, true);
          ++b;
        }
      }
      walk.take(static_cast<std::size_t>(a - run.first.data()),
                static_cast<std::size_t>(b - run.second.data()));
      continue;
    }
    auto more = walk.next(step);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    if (step.first == nullptr) {
      comparison.only_in({new_source, *step.namespace_, *step.second}, true);
    } else if (step.second == nullptr) {
      comparison.only_in({old_source, *step.namespace_, *step.first}, false);
    } else if (auto ok = both(*step.namespace_, *step.first, *step.second); !ok) {
      return ok;
    }
  }
}

} // namespace

std::expected<bool, Error> write_diff(const std::filesystem::path& old_path,
                                      const std::filesystem::path& new_path, bool json, bool stored,
                                      Output& out, quellmark_dat::EntryReadLimits limits) {
  // Each side is mounted as every content command mounts it, so an
  // archive means the same alone, in a directory and on either side.
  auto old_sources = mounted_view(old_path);
  if (!old_sources) return std::unexpected(std::move(old_sources.error()));
  auto new_sources = mounted_view(new_path);
  if (!new_sources) return std::unexpected(std::move(new_sources.error()));
  return write_view_diff({std::move(*old_sources), quellmark_dat::display_path(old_path)},
                         {std::move(*new_sources), quellmark_dat::display_path(new_path)}, json,
                         stored, out, limits);
}

namespace {

std::expected<bool, Error> walk(DiffSide old_side, DiffSide new_side, Comparison& comparison) {
  if (old_side.sources.size() == 1 && new_side.sources.size() == 1) {
    comparison.begin(old_side.shown, new_side.shown);
    if (auto ok = compare_pair(old_side.sources[0], new_side.sources[0], comparison); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    comparison.end();
    return comparison.different();
  }
  ResolvedView old_view(std::move(old_side.sources));
  ResolvedView new_view(std::move(new_side.sources));
  KeyOrder keys;
  comparison.begin(old_side.shown, new_side.shown);

  auto a = old_view.advance();
  auto b = new_view.advance();
  while (true) {
    if (!a) return std::unexpected(std::move(a.error()));
    if (!b) return std::unexpected(std::move(b.error()));
    const ServedEntry* const x = *a;
    const ServedEntry* const y = *b;
    if (x == nullptr && y == nullptr) break;
    const int order = x == nullptr ? 1 : y == nullptr ? -1 : keys.compare(*x, *y);
    if (order < 0) {
      comparison.only_in(side_of(old_view, *x), false);
      a = old_view.advance();
    } else if (order > 0) {
      comparison.only_in(side_of(new_view, *y), true);
      b = new_view.advance();
    } else {
      if (auto ok = comparison.both(side_of(old_view, *x), side_of(new_view, *y)); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      a = old_view.advance();
      b = new_view.advance();
    }
  }
  comparison.end();
  return comparison.different();
}

} // namespace

std::expected<bool, Error> write_view_diff(DiffSide old_side, DiffSide new_side, bool json,
                                           bool stored, Output& out,
                                           quellmark_dat::EntryReadLimits limits) {
  Comparison comparison(json, stored, out);
  comparison.limit_reads(limits);
  return walk(std::move(old_side), std::move(new_side), comparison);
}

std::expected<bool, Error> walk_view_diff(DiffSide old_side, DiffSide new_side, bool stored,
                                          DiffReceiver& receiver,
                                          quellmark_dat::EntryReadLimits limits) {
  std::string unused;
  Output out(unused);
  Comparison comparison(stored, receiver, out);
  comparison.limit_reads(limits);
  return walk(std::move(old_side), std::move(new_side), comparison);
}

std::expected<bool, Error> run_diff(const std::filesystem::path& old_path,
                                    const std::filesystem::path& new_path, bool json, bool stored,
                                    quellmark_dat::EntryReadLimits limits) {
  Output out(STDOUT_FILENO);
  auto different = write_diff(old_path, new_path, json, stored, out, limits);
  if (!different) return different;
  if (auto flushed = finish(out); !flushed) return std::unexpected(std::move(flushed.error()));
  return different;
}

} // namespace xra
