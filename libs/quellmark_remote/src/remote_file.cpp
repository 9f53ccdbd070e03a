/*
 * Reads byte ranges of a remote object and keeps small answers in memory for later reads. A read
 * is served from a kept piece if one holds it; otherwise it fetches a range or, in planning mode,
 * is only noted as a miss. take_misses turns the noted reads into merged ranges, and answers
 * fetched elsewhere come in through take. The first failed fetch or changed version is stored in
 * failure_ and refuses every later read. mutex_ guards this state, and check_version, keep_piece,
 * copy_cached and fetch_range_for expect it to be held.
 */
#include "remote_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace quellmark_remote {
namespace {

// Answers up to this size are kept for later reads; a larger one (an
// entry's bytes) goes straight to its reader.
constexpr std::uint64_t kKeepLimit = 8 * 1024 * 1024;
// Kept pieces beyond this are dropped, oldest knowledge first being no
// better than any other: the next read fetches what it needs again.
constexpr std::uint64_t kCacheLimit = 64 * 1024 * 1024;

} // namespace

std::optional<std::uint64_t> RemoteObject::size() const {
  const std::lock_guard lock(mutex_);
  return size_;
}

// Once a version is known the request carries its ETag, so the server can refuse a changed object.
Fetch RemoteObject::request(ByteRange range) const {
  Fetch fetch;
  fetch.url = url_;
  fetch.shown = shown_;
  fetch.sign = sign_;
  fetch.range = Fetch::Range::Explicit;
  fetch.first = range.first;
  fetch.length = range.length;
  if (etag_) fetch.if_match = *etag_;
  return fetch;
}

Fetch RemoteObject::suffix_request(std::uint64_t length) const {
  Fetch fetch = request(ByteRange{0, length});
  fetch.range = Fetch::Range::Suffix;
  fetch.first = 0;
  return fetch;
}

// The first answer settles size and ETag, and later ones must agree. An empty ETag is settled too:
// it turns the ETag comparison off and leaves the size as the only check.
std::expected<void, std::string> RemoteObject::check_version(const Fetched& answer) {
  if (size_ && answer.total != *size_) {
    return std::unexpected(fmt::format("{}: changed while reading (its size was {}, now {})",
                                       shown_, *size_, answer.total));
  }
  if (!etag_) {
    etag_ = answer.etag;
  } else if (!etag_->empty() && answer.etag != *etag_) {
    // Some servers ignore If-Match: the answer's own ETag decides.
    return std::unexpected(fmt::format("{}: changed while reading (ETag {} became {})", shown_,
                                       *etag_, answer.etag.empty() ? "none" : answer.etag));
  }
  size_ = answer.total;
  return {};
}

std::expected<void, std::string> RemoteObject::take(std::expected<Fetched, std::string> answer,
                                                    bool keep) {
  const std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  if (!answer) {
    failure_ = answer.error();
    return std::unexpected(answer.error());
  }
  if (auto same = check_version(*answer); !same) {
    failure_ = same.error();
    return same;
  }
  if (keep) keep_piece(*answer);
  return {};
}

void RemoteObject::keep_piece(Fetched& answer) {
  if (answer.body.empty() || answer.body.size() > kKeepLimit) return;
  if (cached_bytes_ + answer.body.size() > kCacheLimit) {
    pieces_.clear();
    cached_bytes_ = 0;
  }
  auto& piece = pieces_[answer.first];
  // Two fetches may start at the same offset; the longer body is kept, and the byte count changes
  // by the difference.
  if (piece.size() < answer.body.size()) {
    cached_bytes_ = cached_bytes_ - piece.size() + answer.body.size();
    piece = std::move(answer.body);
  }
}

std::optional<std::string> RemoteObject::failure() const {
  const std::lock_guard lock(mutex_);
  return failure_;
}

// Switching in either direction forgets the misses noted so far, so take_misses has to come first.
void RemoteObject::set_planning(bool planning) {
  const std::lock_guard lock(mutex_);
  planning_ = planning;
  misses_.clear();
}

std::vector<ByteRange> RemoteObject::take_misses() {
  const std::lock_guard lock(mutex_);
  std::vector<ByteRange> wanted = std::move(misses_);
  misses_.clear();
  const RemoteConfig& config = session_->config();
  // Each miss grows to min_fetch and is then cut at the end of the file if the size is known. The
  // cut can leave length 0, which is skipped below.
  for (ByteRange& range : wanted) {
    range.length = std::max(range.length, config.min_fetch);
    if (size_) {
      range.first = std::min(range.first, *size_);
      range.length = std::min(range.length, *size_ - range.first);
    }
  }
  std::sort(wanted.begin(), wanted.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
  std::vector<ByteRange> merged;
  for (const ByteRange& range : wanted) {
    if (range.length == 0) continue;
    // The sort lets one pass compare with the last merged range alone. With the default gap of
    // 65536, a range at 70000 joins one ending at 16384, since 70000 <= 81920. Taking the larger
    // end matters when the earlier range reaches further.
    if (!merged.empty() && range.first <= merged.back().end() + config.merge_gap) {
      merged.back().length = std::max(merged.back().end(), range.end()) - merged.back().first;
      continue;
    }
    merged.push_back(range);
  }
  return merged;
}

void RemoteObject::set_index_slices(std::vector<ByteRange> slices) {
  const std::lock_guard lock(mutex_);
  slices_ = std::move(slices);
}

bool RemoteObject::copy_cached(std::span<std::uint8_t> buffer, std::uint64_t offset) const {
  // Pieces may overlap: any that begins at or before the read may hold it.
  for (auto it = pieces_.upper_bound(offset); it != pieces_.begin();) {
    --it;
    const std::uint64_t skip = offset - it->first;
    // The first test keeps the subtraction in the second from wrapping when the piece ends before
    // the read.
    if (skip > it->second.size() || it->second.size() - skip < buffer.size()) continue;
    std::memcpy(buffer.data(), it->second.data() + skip, buffer.size());
    return true;
  }
  return false;
}

ByteRange RemoteObject::fetch_range_for(std::uint64_t offset, std::uint64_t length) const {
  const RemoteConfig& config = session_->config();
  const std::uint64_t end = offset + length;
  // A read that runs on past the end of the last fetch walks the file.
  if (last_fetch_.length > 0 && offset >= last_fetch_.first && offset <= last_fetch_.end() &&
      end > last_fetch_.end()) {
    // Such a step doubles the last fetch up to kKeepLimit, unless the read itself is longer: after
    // 16 KiB at 0, a read at 16384 fetches 32 KiB.
    ByteRange range{offset, std::max(length, std::min(2 * last_fetch_.length, kKeepLimit))};
    if (size_) range.length = std::min(range.length, *size_ - std::min(*size_, offset));
    return range;
  }
  for (const ByteRange& slice : slices_) {
    if (offset < slice.first || end > slice.end()) continue;
    if (slice.length <= config.whole_slice) return slice;
    if (length >= config.index_window) break;
    // A window of the slice around the read, as far as the slice reaches.
    const std::uint64_t half = config.index_window / 2;
    std::uint64_t first = offset > slice.first + half ? offset - half : slice.first;
    // Near the end of the slice the window moves back so that it keeps its full size.
    first = std::min(first, slice.end() - std::min(slice.length, config.index_window));
    return ByteRange{first, std::min(config.index_window, slice.end() - first)};
  }
  ByteRange range{offset, std::max(length, config.min_fetch)};
  if (size_) range.length = std::min(range.length, *size_ - std::min(*size_, offset));
  return range;
}

std::expected<void, quellmark_dat::IoError> RemoteObject::read(std::span<std::uint8_t> buffer,
                                                               std::uint64_t offset) {
  using quellmark_dat::IoError;
  std::unique_lock lock(mutex_);
  if (failure_) return std::unexpected(IoError::remote(*failure_));
  if (buffer.empty()) return {};
  if (copy_cached(buffer, offset)) return {};
  // Compared in this form because offset plus size could overflow.
  if (size_ && (offset > *size_ || *size_ - offset < buffer.size())) {
    return std::unexpected(IoError::unexpected_eof());
  }
  if (planning_) {
    misses_.push_back(ByteRange{offset, buffer.size()});
    // This does not set failure_, so the same read can succeed once its range has been fetched.
    return std::unexpected(IoError::remote(fmt::format("{}: not fetched yet", shown_)));
  }
  const ByteRange range = fetch_range_for(offset, buffer.size());
  last_fetch_ = range;
  const Fetch fetch = request(range);
  // Other threads may read or fail while the request runs, hence the second look at failure_
  // below.
  lock.unlock();
  auto answers = session_->fetch_all({fetch});
  std::expected<Fetched, std::string> answer = std::move(answers.front());
  lock.lock();
  if (failure_) return std::unexpected(IoError::remote(*failure_));
  if (!answer) {
    failure_ = answer.error();
    return std::unexpected(IoError::remote(answer.error()));
  }
  if (auto same = check_version(*answer); !same) {
    failure_ = same.error();
    return std::unexpected(IoError::remote(same.error()));
  }
  const std::uint64_t skip = offset - answer->first;
  if (answer->first > offset || answer->body.size() < skip + buffer.size()) {
    return std::unexpected(IoError::unexpected_eof());
  }
  // The copy comes before keep_piece, which may move the body away.
  std::memcpy(buffer.data(), answer->body.data() + skip, buffer.size());
  keep_piece(*answer);
  return {};
}

// The size is known only after a first answer, so a fetch must have come through before this is
// called. A known size is returned even after a later failure.
std::expected<std::uint64_t, quellmark_dat::IoError> RemoteFile::len_compat() const {
  if (auto size = object_->size()) return *size;
  if (const auto failure = object_->failure()) {
    return std::unexpected(quellmark_dat::IoError::remote(*failure));
  }
  return std::unexpected(
      quellmark_dat::IoError::remote(fmt::format("{}: size not known yet", object_->shown())));
}

std::expected<void, quellmark_dat::IoError>
RemoteFile::read_exact_at_compat(std::span<std::uint8_t> buffer, std::uint64_t offset) const {
  return object_->read(buffer, offset);
}

} // namespace quellmark_remote
