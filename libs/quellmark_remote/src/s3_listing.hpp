#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellmark_remote {

// One object of a ListObjectsV2 page.
struct ListedObject {
  std::string key;
  std::uint64_t size = 0;
};

// One ListObjectsV2 page: its objects and, when it is truncated, the token
// of the next.
struct ListingPage {
  std::vector<ListedObject> objects;
  std::optional<std::string> next_token;
};

// Reads a ListObjectsV2 answer; the error says what is malformed.
std::expected<ListingPage, std::string> parse_listing_page(std::string_view xml);

// `text` percent-encoded as SigV4 wants it (unreserved characters kept, and
// "/" when `keep_slash`).
std::string uri_encode(std::string_view text, bool keep_slash);

} // namespace quellmark_remote
