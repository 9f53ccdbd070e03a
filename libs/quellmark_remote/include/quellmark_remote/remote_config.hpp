#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quellmark_remote {

// Keys that sign S3 requests (SigV4).
struct AwsCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token; // empty: none
};

// How remote content is reached. The host fills it (from the environment
// and the AWS files); the library reads nothing itself.
struct RemoteConfig {
  std::optional<AwsCredentials> credentials; // none: anonymous requests
  std::string region = "us-east-1";
  // Another S3-compatible service, addressed path-style
  // (ENDPOINT/BUCKET/KEY); empty: https://BUCKET.s3.REGION.amazonaws.com.
  std::string endpoint_url;
  // A file of extra trust anchors; empty: the system's. Certificates are
  // always verified.
  std::string ca_bundle;

  // Tries per request for a 5xx answer, a dropped connection or a short
  // body, with the wait doubling from `first_backoff`.
  int attempts = 4;
  std::chrono::milliseconds first_backoff{200};
  std::chrono::milliseconds connect_timeout{10000};
  // A transfer that receives nothing for this long has timed out.
  std::chrono::milliseconds stall_timeout{30000};
  // Connections per host when the server does not multiplex (HTTP/1.1).
  std::size_t max_connections = 32;

  // Opening reads the first `head_bytes` and the last `tail_bytes` of each
  // archive in one round trip. Archives written here keep the metadata and
  // the index right after the header; the tail serves writers that put them
  // last.
  std::uint64_t head_bytes = 64 * 1024;
  std::uint64_t tail_bytes = 16 * 1024;
  // Wanted ranges closer than this are fetched as one.
  std::uint64_t merge_gap = 64 * 1024;
  // The least a read fetches: small reads nearby then cost nothing more.
  std::uint64_t min_fetch = 16 * 1024;
  // A namespace's slice of the index up to this size is fetched whole by
  // its first lookup; a larger one in windows of `index_window` bytes.
  std::uint64_t whole_slice = 2 * 1024 * 1024;
  std::uint64_t index_window = 512 * 1024;
};

} // namespace quellmark_remote
