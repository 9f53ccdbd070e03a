#pragma once

#include "curl_api.hpp"
#include "quellmark_remote/remote_config.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quellmark_remote {

// One GET.
struct Fetch {
  enum class Range {
    Whole,    // the whole body (a listing)
    Explicit, // bytes first .. first + length - 1, clipped by the object's end
    Suffix,   // the last `length` bytes
  };
  std::string url;   // as sent; may hold userinfo
  std::string shown; // as named in messages
  bool sign = false; // SigV4 with the configured credentials
  Range range = Range::Whole;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
  std::string if_match; // the pinned ETag, sent as If-Match; empty: none yet
};

// A validated answer: for a range, the bytes asked for (fewer only where the
// object ends), where they begin and the object's size.
struct Fetched {
  std::vector<std::uint8_t> body;
  std::uint64_t first = 0;
  std::uint64_t total = 0;
  std::string etag; // empty when the server sent none
};

// Runs batches of GETs over one pool of connections (libcurl's multi
// interface: HTTP/2 streams where the server offers them, else a bounded
// number of connections per host). Not thread-safe: the owner serialises.
class Transport {
public:
  explicit Transport(RemoteConfig config) : config_(std::move(config)) {}
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends all `fetches` at once and waits for every answer, retrying 5xx
  // answers, dropped connections and short bodies with backoff. Each
  // failure is a sentence naming the shown URL and what happened.
  std::vector<std::expected<Fetched, std::string>> fetch_all(const std::vector<Fetch>& fetches);

  const RemoteConfig& config() const noexcept { return config_; }

private:
  struct Outcome;
  std::expected<void, std::string> start();
  std::vector<Outcome> run_batch(const std::vector<const Fetch*>& batch);

  RemoteConfig config_;
  const CurlApi* api_ = nullptr;
  CURLM* multi_ = nullptr;
};

// Counters of every transport of the process.
void count_transfer(std::uint64_t requests, std::uint64_t round_trips,
                    std::uint64_t bytes) noexcept;

} // namespace quellmark_remote
