#pragma once

#include "transport.hpp"

#include "quellmark_dat/file_ext.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quellmark_remote {

// The transport of one mount, shared by its objects; requests from several
// threads take turns.
class Session {
public:
  explicit Session(RemoteConfig config) : transport_(std::move(config)) {}

  std::vector<std::expected<Fetched, std::string>> fetch_all(const std::vector<Fetch>& fetches) {
    const std::lock_guard lock(mutex_);
    return transport_.fetch_all(fetches);
  }
  const RemoteConfig& config() const noexcept { return transport_.config(); }

private:
  std::mutex mutex_;
  Transport transport_;
};

// A byte range of an object: [first, first + length).
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
  std::uint64_t end() const noexcept { return first + length; }
};

// One remote object, pinned to the version its first answer came from, and
// the pieces of it read so far.
class RemoteObject {
public:
  RemoteObject(std::shared_ptr<Session> session, std::string url, std::string shown, bool sign,
               std::optional<std::uint64_t> size)
      : session_(std::move(session)), url_(std::move(url)), shown_(std::move(shown)), sign_(sign),
        size_(size) {}

  const std::string& shown() const noexcept { return shown_; }
  std::optional<std::uint64_t> size() const;

  // The request for `range`, with the pinned ETag when there is one.
  Fetch request(ByteRange range) const;
  Fetch suffix_request(std::uint64_t length) const;
  // Checks an answer against the pinned version (pinning it when it is the
  // first) and keeps its bytes; a failed fetch or another version is this
  // object's failure from then on.
  std::expected<void, std::string> take(std::expected<Fetched, std::string> answer,
                                        bool keep = true);

  // While planning, a read of bytes not yet here fails at once and the
  // range is noted, so that the reads of many objects are fetched together.
  void set_planning(bool planning);
  // The noted ranges, merged where closer than the configured gap and
  // grown to the least fetch, clipped to the object.
  std::vector<ByteRange> take_misses();
  // The failure that ended this object's reads, if any.
  std::optional<std::string> failure() const;

  // Where the index and each namespace's slice of it lie: a lookup then
  // fetches a slice, or a window of a large one, instead of one record.
  void set_index_slices(std::vector<ByteRange> slices);

  std::expected<void, quellmark_dat::IoError> read(std::span<std::uint8_t> buffer,
                                                   std::uint64_t offset);

private:
  bool copy_cached(std::span<std::uint8_t> buffer, std::uint64_t offset) const;
  ByteRange fetch_range_for(std::uint64_t offset, std::uint64_t length) const;
  std::expected<void, std::string> check_version(const Fetched& answer);
  void keep_piece(Fetched& answer);

  std::shared_ptr<Session> session_;
  std::string url_;
  std::string shown_;
  bool sign_;
  mutable std::mutex mutex_;
  std::optional<std::uint64_t> size_;
  std::optional<std::string> etag_; // pinned by the first answer
  bool planning_ = false;
  std::vector<ByteRange> misses_;
  std::optional<std::string> failure_;
  std::vector<ByteRange> slices_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> pieces_; // by first byte
  // The last fetch of a live read: a read that runs on past its end walks
  // the file, and each such fetch doubles.
  ByteRange last_fetch_;
  std::uint64_t cached_bytes_ = 0;
};

// The positional reads of an archive over a remote object.
class RemoteFile final : public quellmark_dat::FileExtPolyfill {
public:
  explicit RemoteFile(std::shared_ptr<RemoteObject> object) : object_(std::move(object)) {}

  std::expected<std::uint64_t, quellmark_dat::IoError> len_compat() const override;
  std::expected<void, quellmark_dat::IoError>
  read_exact_at_compat(std::span<std::uint8_t> buffer, std::uint64_t offset) const override;

private:
  std::shared_ptr<RemoteObject> object_;
};

} // namespace quellmark_remote
