#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_content/repository.hpp"
#include "quellmark_dat/archive.hpp"
#include "quellmark_remote/remote_config.hpp"
#include "quellmark_remote/remote_location.hpp"

#include <cstdint>
#include <expected>
#include <string_view>

namespace quellmark_remote {

// What the remote reads of a run have cost so far.
struct TransferStats {
  std::uint64_t requests = 0;    // HTTP requests sent, retries included
  std::uint64_t round_trips = 0; // batches of requests sent together
  std::uint64_t bytes = 0;       // body bytes received
};

// Mounts a remote PATH: an S3 prefix as a directory (its objects directly
// under it whose names end in ".xra", in the mount order of a local
// directory), anything else as one archive. Every archive is opened at
// once, in parallel. A failure gets "failed to open XRA directory {}" or
// "failed to open XRA path {}" over it, as a local mount's does.
std::expected<quellmark_content::ContentRepository, quellmark_content::Error>
mount_remote(std::string_view path, const RemoteConfig& config);

// Opens the one archive a remote PATH names, for tools that read an archive
// without mounting it. An S3 prefix is an error.
std::expected<quellmark_dat::XraReader, quellmark_content::Error>
open_remote_archive(std::string_view path, const RemoteConfig& config);

// The transfers of every remote mount and open of this process so far.
TransferStats transfer_stats();

} // namespace quellmark_remote
