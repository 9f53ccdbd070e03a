/*
 * Turns the text that names a remote archive into a bucket and key or a URL, and decides whether
 * it means one object or a whole prefix. parse_remote_location branches on the scheme, applies the
 * same extension rule to S3 keys and web paths, and fills in a form of the location for messages.
 * The functions share no state, and input that fits no form comes back as an error sentence. Those
 * sentences quote the input through redact_url, which hides user info and queries.
 */
#include "quellmark_remote/remote_location.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace quellmark_remote {
namespace {

// The length check has to come first, because std::equal reads as many characters from text as the
// prefix holds. The casts are needed because std::tolower is undefined for negative char values.
bool starts_with_nocase(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// The name of the last component of a slash-separated path, empty when it
// ends in a slash.
std::string_view last_name(std::string_view path) noexcept {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The local rule for a name: kept when its extension is "xra", else the
// extension replaced by (or, without one, extended with) "xra". A name whose
// only dot is its first byte has no extension.
std::string with_xra_extension(std::string_view path) {
  const std::string_view name = last_name(path);
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  if (has_extension && name.substr(dot + 1) == "xra") return std::string(path);
  // The end of the kept part, counted in the whole path: "a/b.tar" has 7 characters, its name 5,
  // and the dot is at 1 in the name, so 7 - 5 + 1 = 3 keeps "a/b". A dot in a directory name plays
  // no part.
  const std::size_t stem_end = has_extension ? path.size() - name.size() + dot : path.size();
  return fmt::format("{}.xra", path.substr(0, stem_end));
}

constexpr std::string_view kForms =
    "name one archive (http://HOST/PATH/NAME.xra) or a directory in object storage "
    "(s3://BUCKET/PREFIX/)";

} // namespace

bool looks_remote(std::string_view text) noexcept {
  return starts_with_nocase(text, "s3://") || starts_with_nocase(text, "http://") ||
         starts_with_nocase(text, "https://");
}

std::string redact_url(std::string_view url) {
  std::string shown;
  const auto scheme_end = url.find("://");
  std::string_view rest = url;
  if (scheme_end != std::string_view::npos) {
    shown.append(url.substr(0, scheme_end + 3));
    rest = url.substr(scheme_end + 3);
  }
  const auto authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  // The last "@" of the authority ends the user info, so a password that itself holds an "@" is
  // still hidden whole.
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    shown.append("***@");
    shown.append(authority.substr(at + 1));
  } else {
    shown.append(authority);
  }
  if (authority_end == std::string_view::npos) return shown;
  std::string_view tail = rest.substr(authority_end);
  const auto query = tail.find_first_of("?#");
  shown.append(tail.substr(0, query));
  if (query != std::string_view::npos) shown.append("?***");
  return shown;
}

std::expected<RemoteLocation, std::string> parse_remote_location(std::string_view text) {
  RemoteLocation location;
  if (starts_with_nocase(text, "s3://")) {
    const std::string_view rest = text.substr(5);
    const auto slash = rest.find('/');
    location.bucket = std::string(rest.substr(0, slash));
    if (location.bucket.empty()) {
      return std::unexpected(
          fmt::format("{} names no bucket: write s3://BUCKET/PREFIX/ or s3://BUCKET/KEY.xra",
                      redact_url(text)));
    }
    const std::string_view key =
        slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (key.empty() || key.back() == '/') {
      location.kind = RemoteKind::S3Prefix;
      location.key = std::string(key);
    } else {
      location.kind = RemoteKind::S3Object;
      location.key = with_xra_extension(key);
    }
    location.shown = fmt::format("s3://{}/{}", location.bucket, location.key);
    return location;
  }
  if (!looks_remote(text)) {
    return std::unexpected(fmt::format("{} is no remote location", redact_url(text)));
  }
  // The extension rule applies to the path; a query (a signed URL's) stays.
  const auto scheme_end = text.find("://") + 3;
  const auto path_begin = text.find('/', scheme_end);
  const auto query = text.find_first_of("?#", scheme_end);
  const std::size_t path_end = query == std::string_view::npos ? text.size() : query;
  const std::string_view path = path_begin == std::string_view::npos || path_begin > path_end
                                    ? std::string_view()
                                    : text.substr(path_begin, path_end - path_begin);
  if (path.empty() || path.back() == '/') {
    return std::unexpected(fmt::format(
        "{} ends in \"/\", but a web server offers no standard listing of a directory: {}",
        redact_url(text), kForms));
  }
  location.kind = RemoteKind::Http;
  location.url = fmt::format("{}{}{}", text.substr(0, path_begin), with_xra_extension(path),
                             text.substr(path_end));
  location.shown = redact_url(location.url);
  return location;
}

} // namespace quellmark_remote
