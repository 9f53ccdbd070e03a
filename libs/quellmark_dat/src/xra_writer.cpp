/*
 * Builds an XRA archive in memory or through an output the caller supplies; both entry points run
 * the same steps. validate checks the entries and ranks the namespaces, order fixes the index
 * order, lay_out places the regions, and emit writes the payloads first and everything in front of
 * them last, since index records need the final payload sizes. PayloadWriter stores or compresses
 * one payload at a time, and XraKeySet finds repeated keys during validation. Failures travel as
 * XraWriteError values, and allocation failures become such values at the entry points.
 */
#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getCParams, for a level's window
#include "quellmark_dat/xra_writer.hpp"

#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/entry_reader.hpp"
#include "xra_records.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <zstd.h>

namespace quellmark_dat {

std::string XraWriteError::to_string() const {
  // A lambda, so the text is formatted just for the kinds that name an entry; file id 31 in
  // namespace a reads a:0x0000001F.
  const auto key = [&] { return fmt::format("{}:0x{:08X}", namespace_, file_id); };
  switch (kind) {
  case XraWriteErrorKind::TooManyEntries:
    return fmt::format("too many entries for one archive: {}", entry);
  case XraWriteErrorKind::InvalidNamespace:
    return fmt::format("entry {}: {}", entry, detail);
  case XraWriteErrorKind::EntryTooLarge:
    return fmt::format("entry {} is larger than 4 GiB", key());
  case XraWriteErrorKind::DuplicateKey:
    return fmt::format("duplicate entry {}", key());
  case XraWriteErrorKind::TooManyNamespaces:
    return "too many namespaces";
  case XraWriteErrorKind::CompressorUnavailable:
    return "zstd: cannot create compression context";
  case XraWriteErrorKind::CompressionFailed:
    return fmt::format("zstd: cannot compress {}: {}", key(), detail);
  case XraWriteErrorKind::CompressedTooLarge:
    return fmt::format("compressed {} is larger than 4 GiB", key());
  case XraWriteErrorKind::OutOfMemory:
    return "out of memory while building the archive";
  case XraWriteErrorKind::ImageTooLarge:
    return "archive too large to build in memory";
  case XraWriteErrorKind::ContentsFailed:
    return fmt::format("cannot read the contents of {}", key());
  case XraWriteErrorKind::OutputFailed:
    return "cannot write the archive";
  case XraWriteErrorKind::InvalidLevel: {
    const auto levels = compression_levels();
    const std::string text =
        fmt::format("zstd level {} is not an integer from {} to {}", level, levels.min, levels.max);
    // check_compression_level knows no entry and leaves the namespace empty; validate fills it in,
    // and the message then names the entry.
    return namespace_.empty() ? text : fmt::format("entry {}: {}", key(), text);
  }
  }
  return {};
}

// Keys that came in ascending order, the usual case, are kept in that
// order; the others in open addressing over a power-of-two table, at most
// half full.
struct detail::XraKeyStore {
  struct Slot {
    std::uint64_t key; // namespace rank, then file id; kEmpty when free
    std::size_t position;
  };
  // A real key could equal this just with rank and file id both 0xFFFFFFFF, which would take more
  // than four billion namespaces.
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  // Returns the position given with an earlier insert of the same key and changes nothing stored
  // for it; a new key is stored and gives nullopt.
  std::optional<std::size_t> insert(const ResourceNamespace& ns, std::uint32_t file_id,
                                    std::size_t position);
  void grow(std::size_t capacity);
  const Slot* find_hashed(std::uint64_t key) const;

  // Ranks are given in order of first appearance; entries come grouped by
  // namespace, so the last one answers most look-ups.
  std::map<ResourceNamespace::Field, std::uint32_t> ranks_;
  // Points at a key inside ranks_. Map nodes do not move when others are added, so the pointer
  // holds as ranks_ grows.
  const ResourceNamespace::Field* last_field_ = nullptr;
  std::uint32_t last_rank_ = 0;
  // Strictly increasing by key, because insert appends just keys above the last one; the binary
  // search depends on it.
  std::vector<Slot> ascending_;
  // Empty, or a power of two from 64 up, so that size minus one works as an index mask.
  std::vector<Slot> slots_;
  // Counts the occupied slots of slots_ alone, not the keys in ascending_.
  std::size_t used_ = 0;
};

// These members are defined after XraKeyStore is complete, because unique_ptr must see the full
// type to destroy it.
XraKeySet::XraKeySet() : store_(std::make_unique<detail::XraKeyStore>()) {}
XraKeySet::XraKeySet(XraKeySet&&) noexcept = default;
XraKeySet& XraKeySet::operator=(XraKeySet&&) noexcept = default;
XraKeySet::~XraKeySet() = default;

CompressionLevels compression_levels() noexcept {
  return {ZSTD_minCLevel(), ZSTD_maxCLevel()};
}

// Both bounds are accepted. Level 0 passes as well, since zstd's lowest level is negative, and
// zstd takes 0 as its default level.
std::expected<void, XraWriteError> check_compression_level(int level) noexcept {
  const auto levels = compression_levels();
  if (level >= levels.min && level <= levels.max) return {};
  XraWriteError error{XraWriteErrorKind::InvalidLevel};
  error.level = level;
  return std::unexpected(std::move(error));
}

std::optional<std::size_t> XraKeySet::insert(const ResourceNamespace& ns, std::uint32_t file_id,
                                             std::size_t position) {
  return store_->insert(ns, file_id, position);
}

// Room is made just for the ascending list, which holds all the keys when they come in order; the
// table still grows on demand.
void XraKeySet::reserve(std::size_t count) {
  store_->ascending_.reserve(count);
}

std::optional<std::size_t> detail::XraKeyStore::insert(const ResourceNamespace& ns,
                                                       std::uint32_t file_id,
                                                       std::size_t position) {
  if (last_field_ == nullptr || *last_field_ != ns.bytes()) {
    // The size is taken before the insertion, so the first namespace gets rank 0 and the next 1; a
    // namespace seen before keeps its rank.
    const auto it = ranks_.try_emplace(ns.bytes(), static_cast<std::uint32_t>(ranks_.size())).first;
    last_field_ = &it->first;
    last_rank_ = it->second;
  }
  // Rank 2 with file id 5 gives 0x0000000200000005, so keys group by namespace first and order by
  // file id within it.
  const std::uint64_t key = (std::uint64_t{last_rank_} << 32) | file_id;

  // A key above the last one cannot be in the ascending list, which spares the binary search.
  const bool beyond = ascending_.empty() || key > ascending_.back().key;
  if (!beyond) {
    const auto it =
        std::lower_bound(ascending_.begin(), ascending_.end(), key,
                         [](const Slot& slot, std::uint64_t k) { return slot.key < k; });
    if (it != ascending_.end() && it->key == key) return it->position;
  }
  // A key lives in the list or in the table, not in both, so a miss in the list does not yet prove
  // it new.
  if (const Slot* found = find_hashed(key)) return found->position;
  if (beyond) {
    ascending_.push_back({key, position});
    return std::nullopt;
  }

  // Growing before the insert keeps at least half of the slots free, so each probe meets an empty
  // slot and ends. The first insert makes 64 slots; with 32 of them used, 2 * 33 exceeds 64 and
  // the table doubles to 128.
  if (2 * (used_ + 1) > slots_.size()) grow(std::max<std::size_t>(64, 2 * slots_.size()));
  const std::size_t mask = slots_.size() - 1;
  // The multiplication spreads neighbouring keys and the shift skips the weakly mixed low bits.
  // find_hashed and grow must use the same formula, or stored keys would not be found again.
  std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 17) & mask;
  while (slots_[i].key != kEmpty)
    i = (i + 1) & mask;
  slots_[i] = {key, position};
  ++used_;
  return std::nullopt;
}

auto detail::XraKeyStore::find_hashed(std::uint64_t key) const -> const Slot* {
  // Before the first grow there are no slots, and the mask below would wrap around.
  if (used_ == 0) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 17) & mask;;
       i = (i + 1) & mask) {
    if (slots_[i].key == key) return &slots_[i];
    // Keys are not removed, so an empty slot on the probe path proves the key absent.
    if (slots_[i].key == kEmpty) return nullptr;
  }
}

// The capacity must be a power of two larger than used_, or the mask would miss slots or the
// probing would not end.
void detail::XraKeyStore::grow(std::size_t capacity) {
  std::vector<Slot> old(capacity, Slot{kEmpty, 0});
  // After the swap slots_ is the fresh table and `old` holds the previous slots to be moved over.
  old.swap(slots_);
  const std::size_t mask = capacity - 1;
  for (const Slot& slot : old) {
    if (slot.key == kEmpty) continue;
    std::size_t i = static_cast<std::size_t>((slot.key * 0x9E3779B97F4A7C15u) >> 17) & mask;
    // The old table held each key once, so a free slot is enough and no equality test is needed;
    // used_ stays as it was.
    while (slots_[i].key != kEmpty)
      i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

namespace {

using Field = ResourceNamespace::Field;

struct CCtxFree {
  void operator()(ZSTD_CCtx* ctx) const noexcept { ZSTD_freeCCtx(ctx); }
};

// What validation learns: the distinct namespaces in byte order, and each
// entry's rank among them.
struct Plan {
  std::vector<ResourceNamespace> namespaces;
  std::vector<std::uint32_t> rank_of;

  // `i` is a position in the caller's entries, not in the index.
  const ResourceNamespace& namespace_of(std::size_t i) const { return namespaces[rank_of[i]]; }
  const Field& field_of(std::size_t i) const { return namespace_of(i).bytes(); }
};

// Where each region goes.
struct Placement {
  // Zero when there are no namespaces; the index then follows the header directly.
  std::uint32_t metadata_size;
  std::uint64_t index_offset;
  std::uint64_t payload_start;
};

// Looks the label up through the plan, so it can be used just after rank_of is filled. The label
// checks in validate run earlier and build their errors by hand.
template <class Entry>
XraWriteError entry_error(XraWriteErrorKind kind, const Plan& plan, std::span<const Entry> entries,
                          std::size_t i, std::string detail = {}) {
  return {kind, i, std::string(plan.namespace_of(i).as_str()), entries[i].file_id,
          std::move(detail)};
}

// Step 1: every label passes the reader's own rule, every entry fits, no key
// repeats.
template <class Entry>
std::expected<Plan, XraWriteError> validate(std::span<const Entry> entries,
                                            const XraWriteOptions& options) {
  const std::size_t count = entries.size();
  // Keeps the index within 4 GiB, and with it each entry number within 32 bits. At 60 bytes a
  // record the limit is 71,582,788 entries.
  if (count > 0xFFFFFFFFu / XraEntry::kSize) {
    return std::unexpected(XraWriteError{XraWriteErrorKind::TooManyEntries, count});
  }

  // Each distinct label is checked once (entries usually come grouped); each
  // namespace gets its rank in byte order, so that ordering works on
  // compact integer keys.
  Plan plan;
  // Ranks stay 0 until all labels are collected, since a later label may sort before an earlier
  // one.
  std::map<ResourceNamespace, std::uint32_t> ranks;
  // Map iterators survive later insertions, so each entry can remember its label's node and read
  // the rank once it is set.
  std::vector<std::map<ResourceNamespace, std::uint32_t>::iterator> slot(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && entries[i].namespace_ == entries[i - 1].namespace_) {
      // The previous entry passed the check or the loop would have returned, so the same label
      // needs no second one.
      slot[i] = slot[i - 1];
      continue;
    }
    auto ns = ResourceNamespace::from_text(entries[i].namespace_);
    if (!ns) {
      return std::unexpected(XraWriteError{XraWriteErrorKind::InvalidNamespace, i,
                                           entries[i].namespace_, entries[i].file_id,
                                           ns.error().to_string()});
    }
    slot[i] = ranks.emplace(*ns, 0).first;
  }
  // Declared labels go into the same map, so one that entries also use does not appear twice.
  for (const std::string& label : options.namespaces) {
    auto ns = ResourceNamespace::from_text(label);
    if (!ns) {
      // No entry carries this label, so the entry number is `count`, one past the last real one.
      return std::unexpected(XraWriteError{XraWriteErrorKind::InvalidNamespace, count, label, 0,
                                           ns.error().to_string()});
    }
    ranks.emplace(*ns, 0);
  }
  plan.namespaces.reserve(ranks.size());
  // The map is walked in key order: labels entered as b, a, c get the ranks 1, 0 and 2.
  for (auto& [ns, rank] : ranks) {
    rank = static_cast<std::uint32_t>(plan.namespaces.size());
    plan.namespaces.push_back(ns);
  }
  plan.rank_of.resize(count);
  for (std::size_t i = 0; i < count; ++i)
    plan.rank_of[i] = slot[i]->second;
  slot = {};

  for (std::size_t i = 0; i < count; ++i) {
    // Just entries that carry their contents can be measured here; streamed ones are measured
    // while PayloadWriter reads them.
    if constexpr (requires { entries[i].contents; }) {
      if (entries[i].contents.size() > 0xFFFFFFFFu) {
        return std::unexpected(entry_error(XraWriteErrorKind::EntryTooLarge, plan, entries, i));
      }
    }
    // The level of an entry stored plain is not used, so it is not checked either.
    if (entries[i].compress && !check_compression_level(entries[i].level)) {
      auto error = entry_error(XraWriteErrorKind::InvalidLevel, plan, entries, i);
      error.level = entries[i].level;
      return std::unexpected(std::move(error));
    }
  }

  if (options.reject_duplicates) {
    XraKeySet keys;
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      // A value comes back for a repeat, so the entry reported is the later one in input order.
      if (keys.insert(plan.namespace_of(i), entries[i].file_id, i)) {
        return std::unexpected(entry_error(XraWriteErrorKind::DuplicateKey, plan, entries, i));
      }
    }
  }
  return plan;
}

// Step 2: the index order. Lookups need each namespace's records together
// and, for the binary search, in ascending id order. Without sorting the
// given order within a namespace is kept. Ties keep the input order.
template <class Entry>
std::vector<std::uint32_t> order(const Plan& plan, std::span<const Entry> entries,
                                 const XraWriteOptions& options) {
  struct SortKey {
    std::uint64_t key; // namespace rank, then file id (or 0 when not sorting)
    std::uint32_t index;
    // Comparing the index last leaves no two keys equal, so std::sort, which is not stable, still
    // keeps ties in input order.
    bool operator<(const SortKey& other) const noexcept {
      return key != other.key ? key < other.key : index < other.index;
    }
  };
  const std::size_t count = entries.size();
  std::vector<SortKey> keys(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t rank = std::uint64_t{plan.rank_of[i]} << 32;
    // With rank 1, file ids 7 and 3 give 0x100000007 and 0x100000003, so 3 comes first. Without
    // sorting both keys are 0x100000000 and the index decides. The index fits 32 bits because
    // validate limits the count.
    keys[i] = {options.sort ? rank | entries[i].file_id : rank, static_cast<std::uint32_t>(i)};
  }
  // Callers often pass entries in order already; checking first is cheap.
  if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());

  std::vector<std::uint32_t> ordered(count);
  // ordered[i] is the input position of the entry that becomes index record i.
  for (std::size_t i = 0; i < count; ++i)
    ordered[i] = keys[i].index;
  return ordered;
}

// Step 3: header, then the namespace block, then the index, then payloads.
std::expected<Placement, XraWriteError> lay_out(const Plan& plan, std::size_t count) {
  // Without namespaces even the record count is left out. Two namespaces take 4 + 2 * 40 = 84
  // bytes, so after the 24-byte header the index starts at 108, and with three entries the
  // payloads start at 108 + 180 = 288.
  const std::uint64_t metadata_size =
      plan.namespaces.empty() ? 0 : records::namespace_block::size_for(plan.namespaces.size());
  // The header keeps this size in a four-byte field.
  if (metadata_size > 0xFFFFFFFFu) {
    return std::unexpected(XraWriteError{XraWriteErrorKind::TooManyNamespaces});
  }
  const std::uint64_t index_offset = XraHeader::kSize + metadata_size;
  return Placement{static_cast<std::uint32_t>(metadata_size), index_offset,
                   index_offset + records::index_record_at(count)};
}

// `image` must already reach past the record; nothing is checked or grown here.
template <class Record>
void put(std::vector<std::uint8_t>& image, std::uint64_t at, const Record& record) {
  records::encode(record, std::span<std::uint8_t, records::Layout<Record>::size>(
                              image.data() + at, records::Layout<Record>::size));
}

// What one payload became.
struct Stored {
  std::uint64_t size = 0;   // contents bytes
  std::uint64_t stored = 0; // bytes in the archive
};

// Step 4: each entry's payload, written as its contents come.
class PayloadWriter {
public:
  PayloadWriter(XraContents& contents, XraArchiveOutput& output)
      : contents_(contents), output_(output) {}

  // The payload of the entry begun last, written at `offset`; a failure
  // is the kind of the step that failed.
  std::expected<Stored, XraWriteErrorKind> write(bool compress, int level, std::uint64_t offset) {
    // Contents available in one piece are handled by a single call with a known size; the others
    // go through the streaming functions below.
    if (auto whole = contents_.whole()) {
      // validate cannot measure the contents of streamed entries, so the limit is tested here as
      // well.
      if (whole->size() > 0xFFFFFFFFu) return std::unexpected(XraWriteErrorKind::EntryTooLarge);
      if (!compress) {
        if (!output_.write_at(offset, *whole)) return std::unexpected(Kind::OutputFailed);
        return Stored{whole->size(), whole->size()};
      }
      if (auto ok = context(); !ok) return std::unexpected(ok.error());
      // The bound is the largest size zstd can produce for this input, so one call has enough
      // room.
      packed_.resize(ZSTD_compressBound(whole->size()));
      std::size_t stored = 0;
      // zstd picks smaller windows for small inputs, so even a high level takes this branch just
      // when the contents are large enough.
      if (window_capped(level, whole->size())) {
        // The context is shared between entries, so the parameters of the previous one must go
        // before new ones are set.
        ZSTD_CCtx_reset(cctx_.get(), ZSTD_reset_session_and_parameters);
        if (auto set = set_level(level); !set) return std::unexpected(set.error());
        stored = ZSTD_compress2(cctx_.get(), packed_.data(), packed_.size(), whole->data(),
                                whole->size());
      } else {
        // This call uses the given level and disregards parameters set on the context earlier, so
        // it needs no reset.
        stored = ZSTD_compressCCtx(cctx_.get(), packed_.data(), packed_.size(), whole->data(),
                                   whole->size(), level);
      }
      // zstd returns error codes in the size value, so this test must come before it is used as a
      // length.
      if (ZSTD_isError(stored)) return zstd_failure(stored);
      if (stored > 0xFFFFFFFFu) return std::unexpected(Kind::CompressedTooLarge);
      if (!output_.write_at(offset, std::span(packed_).first(stored))) {
        return std::unexpected(Kind::OutputFailed);
      }
      return Stored{whole->size(), stored};
    }
    return compress ? stream_compressed(level, offset) : stream_plain(offset);
  }

  // zstd's text for the last CompressionFailed.
  const char* zstd_text() const noexcept { return zstd_text_; }

private:
  using Kind = XraWriteErrorKind;
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  // Created at the first compressed entry and then kept, so an archive of plain entries does
  // without one.
  std::expected<void, Kind> context() {
    if (!cctx_) cctx_.reset(ZSTD_createCCtx());
    if (!cctx_) return std::unexpected(Kind::CompressorUnavailable);
    return {};
  }

  // The highest levels would use a window larger than the one readers
  // accept by default; the window is held to that, the rest of the level
  // kept. Lower levels are left exactly as zstd sets them.
  static bool window_capped(int level, unsigned long long size) {
    // A window exactly at the limit is accepted; just a larger one counts as capped.
    return ZSTD_getCParams(level, size, 0).windowLog > kDefaultWindowLogMax;
  }

  std::expected<void, Kind> set_level(int level) {
    if (const std::size_t set = ZSTD_CCtx_setParameter(cctx_.get(), ZSTD_c_compressionLevel, level);
        ZSTD_isError(set)) {
      return zstd_failure(set);
    }
    // Asked without a size, so the level's full window is compared with the limit. The explicit
    // windowLog replaces the level's own value and leaves its other settings alone.
    if (window_capped(level, ZSTD_CONTENTSIZE_UNKNOWN)) {
      if (const std::size_t set = ZSTD_CCtx_setParameter(cctx_.get(), ZSTD_c_windowLog,
                                                         static_cast<int>(kDefaultWindowLogMax));
          ZSTD_isError(set)) {
        return zstd_failure(set);
      }
    }
    return {};
  }

  std::unexpected<Kind> zstd_failure(std::size_t code) {
    // The name is static text inside zstd, so the pointer can be kept until emit asks for it.
    zstd_text_ = ZSTD_getErrorName(code);
    return std::unexpected(Kind::CompressionFailed);
  }

  // The next piece of contents in `piece_`; its length, 0 at the end.
  std::expected<std::size_t, Kind> next_piece(std::uint64_t& total) {
    // Changes the size on the first call only; later pieces overwrite the same buffer.
    piece_.resize(kPiece);
    const std::ptrdiff_t n = contents_.read(piece_);
    // Tested before the cast below, which would turn a negative result into a huge count.
    if (n < 0) return std::unexpected(Kind::ContentsFailed);
    total += static_cast<std::uint64_t>(n);
    // The running total is tested after each piece, so an oversized stream stops within one piece
    // of the limit.
    if (total > 0xFFFFFFFFu) return std::unexpected(Kind::EntryTooLarge);
    return static_cast<std::size_t>(n);
  }

  // next_piece advances done.size and each write advances done.stored, so they end equal. With an
  // offset of 288, a first piece of 1,048,576 bytes puts the second at 1,048,864.
  std::expected<Stored, Kind> stream_plain(std::uint64_t offset) {
    Stored done;
    while (true) {
      auto n = next_piece(done.size);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      if (!output_.write_at(offset + done.stored, std::span(piece_).first(*n))) {
        return std::unexpected(Kind::OutputFailed);
      }
      done.stored += *n;
    }
    return done;
  }

  std::expected<Stored, Kind> stream_compressed(int level, std::uint64_t offset) {
    if (auto ok = context(); !ok) return std::unexpected(ok.error());
    ZSTD_CCtx_reset(cctx_.get(), ZSTD_reset_session_and_parameters);
    if (auto set = set_level(level); !set) return std::unexpected(set.error());
    packed_.resize(ZSTD_CStreamOutSize());
    Stored done;
    bool last = false;
    while (!last) {
      auto n = next_piece(done.size);
      if (!n) return std::unexpected(n.error());
      // The end of the contents is fed in as an empty input with ZSTD_e_end, so even an empty
      // entry yields a complete frame.
      last = *n == 0;
      ZSTD_inBuffer in{piece_.data(), *n, 0};
      // One piece may need several rounds, because the output buffer can fill before the input is
      // used up.
      while (true) {
        ZSTD_outBuffer out{packed_.data(), packed_.size(), 0};
        const std::size_t left =
            ZSTD_compressStream2(cctx_.get(), &out, &in, last ? ZSTD_e_end : ZSTD_e_continue);
        if (ZSTD_isError(left)) return zstd_failure(left);
        // zstd may hold data back internally and give nothing in a round.
        if (out.pos > 0) {
          // Tested before the write, so bytes beyond the limit do not reach the output.
          if (done.stored + out.pos > 0xFFFFFFFFu) return std::unexpected(Kind::CompressedTooLarge);
          if (!output_.write_at(offset + done.stored, std::span(packed_).first(out.pos))) {
            return std::unexpected(Kind::OutputFailed);
          }
          done.stored += out.pos;
        }
        // At the end the return value is what is still to be flushed and must reach 0. Before that
        // it is just a hint, so the test is whether the piece was consumed.
        if (last ? left == 0 : in.pos == in.size) break;
      }
    }
    return done;
  }

  // Held by reference, so both objects must outlive the writer.
  XraContents& contents_;
  XraArchiveOutput& output_;
  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx_;
  std::vector<std::uint8_t> piece_;
  std::vector<std::uint8_t> packed_;
  const char* zstd_text_ = "";
};

// Step 5: the payloads in index order, then the header, the namespace block
// and the index in front of them.
template <class Entry>
std::expected<void, XraWriteError>
emit(const Plan& plan, std::span<const Entry> entries, const std::vector<std::uint32_t>& ordered,
     const Placement& place, XraContents& contents, XraArchiveOutput& output) {
  const std::size_t count = entries.size();
  // Holds all that precedes the payloads, starting as zeros, and stays in memory until the last
  // write.
  std::vector<std::uint8_t> head(place.payload_start);
  put(head, 0,
      XraHeader{kXraMagic, kXraVersion, static_cast<std::uint32_t>(count), place.index_offset,
                place.metadata_size});

  if (!plan.namespaces.empty()) {
    namespace block = records::namespace_block;
    block::encode_count(static_cast<std::uint32_t>(plan.namespaces.size()),
                        std::span<std::uint8_t, block::kCountSize>(head.data() + XraHeader::kSize,
                                                                   block::kCountSize));
    // The entries come grouped by rank; a declared namespace without entries
    // gets an empty span where it sorts.
    std::size_t start = 0;
    // If the index order has ranks 0, 0, 2 among three namespaces, the spans as start and count
    // are (0, 2), (2, 0) and (2, 1).
    for (std::uint32_t rank = 0; rank < plan.namespaces.size(); ++rank) {
      std::size_t end = start;
      while (end < count && plan.rank_of[ordered[end]] == rank)
        ++end;
      put(head, XraHeader::kSize + block::record_at(rank),
          XraNamespaceIndexEntry{plan.namespaces[rank].bytes(), static_cast<std::uint32_t>(start),
                                 static_cast<std::uint32_t>(end - start)});
      start = end;
    }
  }

  PayloadWriter payloads(contents, output);
  std::uint64_t offset = place.payload_start;
  for (std::size_t i = 0; i < count; ++i) {
    // `i` is the place in the index, `input` the place in the caller's entries. Contents are
    // therefore asked for in index order, which may differ from the order given.
    const std::size_t input = ordered[i];
    const Entry& e = entries[input];
    // Must come before the payload is written, since PayloadWriter reads whichever entry was begun
    // last.
    if (!contents.begin(input)) {
      return std::unexpected(entry_error(XraWriteErrorKind::ContentsFailed, plan, entries, input));
    }
    auto stored = payloads.write(e.compress, e.level, offset);
    if (!stored) {
      // zstd's text belongs just to a failed compression; other kinds get an empty detail.
      const bool zstd = stored.error() == XraWriteErrorKind::CompressionFailed;
      return std::unexpected(entry_error(stored.error(), plan, entries, input,
                                         zstd ? payloads.zstd_text() : std::string()));
    }

    XraEntry record{};
    record.namespace_ = plan.field_of(input);
    record.file_id = e.file_id;
    record.type_id = e.type_id;
    // Counted from the start of the archive, not from the start of the payloads.
    record.offset = offset;
    // Neither cast loses bits, because PayloadWriter fails for sizes above 0xFFFFFFFF. For a plain
    // entry both sizes are equal.
    record.size = static_cast<std::uint32_t>(stored->size);
    record.comp_size = static_cast<std::uint32_t>(stored->stored);
    record.flags = static_cast<std::uint8_t>((e.compress ? XraEntry::kCompressed : 0) |
                                             (e.fallback ? XraEntry::kFallback : 0));
    put(head, place.index_offset + records::index_record_at(i), record);
    // Payloads follow each other without gaps, so the stored size, not the contents size, moves
    // the offset.
    offset += stored->stored;
  }
  // The output must accept a write in front of earlier ones. A run that fails on a payload returns
  // before this point, with no header written.
  if (!output.write_at(0, head)) {
    return std::unexpected(XraWriteError{XraWriteErrorKind::OutputFailed});
  }
  return {};
}

// emit relies on `ordered` grouping the ranks that validate assigned, so the steps cannot be
// swapped. The first three touch neither contents nor output, so entries they reject cause no
// write.
template <class Entry>
std::expected<void, XraWriteError> write(std::span<const Entry> entries,
                                         const XraWriteOptions& options, XraContents& contents,
                                         XraArchiveOutput& output) {
  auto plan = validate(entries, options);
  if (!plan) return std::unexpected(std::move(plan.error()));
  const std::vector<std::uint32_t> ordered = order(*plan, entries, options);
  auto place = lay_out(*plan, entries.size());
  if (!place) return std::unexpected(std::move(place.error()));
  return emit(*plan, entries, ordered, *place, contents, output);
}

// Contents held in memory, given whole.
class HeldContents final : public XraContents {
public:
  // Keeps a view, so the entries must outlive this object.
  explicit HeldContents(std::span<const XraWriteEntry> entries) : entries_(entries) {}
  bool begin(std::size_t entry) override {
    at_ = entry;
    return true;
  }
  // An entry without bytes gives an empty span, not an empty optional, which would send it to the
  // streaming path.
  std::optional<std::span<const std::uint8_t>> whole() override {
    return std::span<const std::uint8_t>(entries_[at_].contents);
  }
  // Never called: whole() always answers.
  std::ptrdiff_t read(std::span<std::uint8_t>) override { return 0; }

private:
  std::span<const XraWriteEntry> entries_;
  std::size_t at_ = 0;
};

// An image in memory.
class ImageOutput final : public XraArchiveOutput {
public:
  explicit ImageOutput(std::vector<std::uint8_t>& image) : image_(image) {}
  bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    const std::uint64_t end = offset + bytes.size();
    // Comes before the cast to size_t, which could cut a 64-bit offset; build_xra_archive turns
    // the exception into ImageTooLarge.
    if (end > image_.max_size()) throw std::length_error("archive image");
    // Grows but never shrinks, so writing the head at offset 0 last leaves the payloads in place.
    // Space skipped by a payload write is zero until then.
    if (end > image_.size()) image_.resize(static_cast<std::size_t>(end));
    if (!bytes.empty()) std::memcpy(image_.data() + offset, bytes.data(), bytes.size());
    return true;
  }

private:
  std::vector<std::uint8_t>& image_;
};

std::expected<std::vector<std::uint8_t>, XraWriteError>
build(std::span<const XraWriteEntry> entries, const XraWriteOptions& options) {
  std::size_t total = 0;
  for (const XraWriteEntry& e : entries)
    total += e.contents.size();
  std::vector<std::uint8_t> image;
  // Sized as if all contents were stored plain. The namespace block is not counted, so the image
  // may still grow beyond this.
  image.reserve(total + XraHeader::kSize + entries.size() * XraEntry::kSize);
  HeldContents contents(entries);
  ImageOutput output(image);
  if (auto done = write(entries, options, contents, output); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return image;
}

} // namespace

std::expected<std::vector<std::uint8_t>, XraWriteError>
build_xra_archive(std::vector<XraWriteEntry> entries, const XraWriteOptions& options) {
  // Vectors throw length_error when asked to exceed their maximum size, so it is caught along with
  // bad_alloc.
  try {
    return build(std::span<const XraWriteEntry>(entries), options);
  } catch (const std::bad_alloc&) {
    return std::unexpected(XraWriteError{XraWriteErrorKind::OutOfMemory});
  } catch (const std::length_error&) {
    return std::unexpected(XraWriteError{XraWriteErrorKind::ImageTooLarge});
  }
}

std::expected<void, XraWriteError> write_xra_archive(std::span<const XraStreamEntry> entries,
                                                     XraContents& contents,
                                                     XraArchiveOutput& output,
                                                     const XraWriteOptions& options) {
  // The calls to `contents` and `output` run inside this block too, so these two exceptions are
  // translated when they come from there, while other types pass through to the caller.
  try {
    return write(entries, options, contents, output);
  } catch (const std::bad_alloc&) {
    return std::unexpected(XraWriteError{XraWriteErrorKind::OutOfMemory});
  } catch (const std::length_error&) {
    return std::unexpected(XraWriteError{XraWriteErrorKind::ImageTooLarge});
  }
}

} // namespace quellmark_dat
