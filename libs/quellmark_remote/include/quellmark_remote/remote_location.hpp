#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quellmark_remote {

// What a remote PATH names.
enum class RemoteKind {
  S3Prefix, // s3://BUCKET/PREFIX/: a directory of archives
  S3Object, // s3://BUCKET/KEY.xra: one archive
  Http,     // http(s)://HOST/…/NAME.xra: one archive
};

// A PATH that names content in object storage or on a web server.
struct RemoteLocation {
  RemoteKind kind = RemoteKind::Http;
  std::string bucket; // S3 only
  std::string key;    // S3: the object's key, or the prefix (empty or ending in "/")
  std::string url;    // Http: the URL to fetch, as given apart from the extension rule
  std::string shown;  // for every message: userinfo and query hidden
};

// Whether `text` is written as a remote location: it starts with "s3://",
// "http://" or "https://" (the scheme in any case).
bool looks_remote(std::string_view text) noexcept;

// Parses a remote PATH. A name whose extension is not "xra" gets it, as a
// local path would. The error is a sentence for the user.
std::expected<RemoteLocation, std::string> parse_remote_location(std::string_view text);

// `url` with its userinfo shown as "***" and its query (which may carry a
// signature) as "?***": the only form in which a URL reaches a message.
std::string redact_url(std::string_view url);

} // namespace quellmark_remote
