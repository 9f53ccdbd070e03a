/*
 * Reads the XML of an S3 bucket listing and percent-encodes text for S3 URLs. parse_listing_page
 * searches for tags by plain text instead of building a tree: element cuts out each object's
 * block, then the key and size within it, and unescape turns keys and tokens back into raw bytes.
 * A malformed entry fails the whole page, so no object is dropped unnoticed. The token of a
 * truncated page comes back decoded, so it has to be encoded again before it goes into a URL.
 */
#include "s3_listing.hpp"

#include <fmt/format.h>

#include <charconv>

namespace quellmark_remote {
namespace {

// The text between <tag> and </tag> from `from`, and where it ends.
std::optional<std::pair<std::string_view, std::size_t>>
element(std::string_view xml, std::string_view tag, std::size_t from) {
  // The tag must match exactly, without attributes. The returned position lies just past the
  // closing tag, so passing it back as `from` finds the next element of that name.
  const std::string open = fmt::format("<{}>", tag);
  const std::string close = fmt::format("</{}>", tag);
  const auto begin = xml.find(open, from);
  if (begin == std::string_view::npos) return std::nullopt;
  const auto content = begin + open.size();
  const auto end = xml.find(close, content);
  if (end == std::string_view::npos) return std::nullopt;
  return std::pair{xml.substr(content, end - content), end + close.size()};
}

// XML character data with its five entities and character references
// replaced.
std::expected<std::string, std::string> unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const auto semi = text.find(';', i);
    if (semi == std::string_view::npos) return std::unexpected(std::string("a bare \"&\""));
    const std::string_view name = text.substr(i + 1, semi - i - 1);
    if (name == "amp")
      out += '&';
    else if (name == "lt")
      out += '<';
    else if (name == "gt")
      out += '>';
    else if (name == "quot")
      out += '"';
    else if (name == "apos")
      out += '\'';
    else if (name.size() > 1 && name[0] == '#') {
      std::uint32_t code = 0;
      // Only a lowercase "x" marks hexadecimal, as XML has it. For "&#x;" no digits are left, and
      // from_chars reports that as an error.
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      auto [ptr, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      // Refuses trailing characters, zero, values above the Unicode range and the surrogates,
      // which have no UTF-8 form.
      if (ec != std::errc() || ptr != digits.data() + digits.size() || code == 0 ||
          code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::unexpected(fmt::format("a bad character reference \"&{};\"", name));
      }
      // Writes the code point as UTF-8 in one to four bytes. "&#233;" takes the second case: 233
      // >> 6 is 3 and gives C3, 233 & 0x3F is 0x29 and gives A9.
      if (code < 0x80) {
        out += static_cast<char>(code);
      } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
    } else {
      return std::unexpected(fmt::format("an unknown entity \"&{};\"", name));
    }
    // Goes on after the semicolon, so replaced text is not read again: "&amp;lt;" becomes "&lt;"
    // and not "<".
    i = semi;
  }
  return out;
}

} // namespace

std::expected<ListingPage, std::string> parse_listing_page(std::string_view xml) {
  // The tag is left open in this search because the root element usually carries a namespace
  // attribute.
  if (xml.find("<ListBucketResult") == std::string_view::npos) {
    return std::unexpected(std::string("the listing is not a ListBucketResult"));
  }
  ListingPage page;
  for (std::size_t at = 0;;) {
    const auto contents = element(xml, "Contents", at);
    if (!contents) break;
    at = contents->second;
    // Both searches stay inside this object's block, so a missing field cannot be filled from the
    // next object.
    const auto key = element(contents->first, "Key", 0);
    const auto size = element(contents->first, "Size", 0);
    if (!key || !size) return std::unexpected(std::string("a listed object lacks its Key or Size"));
    auto name = unescape(key->first);
    if (!name) return std::unexpected(fmt::format("a listed key holds {}", name.error()));
    std::uint64_t bytes = 0;
    const std::string_view digits = size->first;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bytes);
    // The whole text must be digits that fit 64 bits; blanks, signs and overflow are errors.
    if (ec != std::errc() || ptr != digits.data() + digits.size() || digits.empty()) {
      return std::unexpected(fmt::format("a listed size \"{}\" is no number", digits));
    }
    page.objects.push_back(ListedObject{std::move(*name), bytes});
  }
  const auto truncated = element(xml, "IsTruncated", 0);
  // Without this element, or with another value than "true", the page counts as the last one.
  if (truncated && truncated->first == "true") {
    const auto token = element(xml, "NextContinuationToken", 0);
    if (!token || token->first.empty()) {
      return std::unexpected(std::string("a truncated listing gives no continuation token"));
    }
    auto text = unescape(token->first);
    if (!text) return std::unexpected(fmt::format("the continuation token holds {}", text.error()));
    page.next_token = std::move(*text);
  }
  return page;
}

std::string uri_encode(std::string_view text, bool keep_slash) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Encoding works byte by byte, so a two-byte UTF-8 character becomes two escapes, such as
    // "%C3%A9". The cast keeps bytes above 127 from being formatted as negative numbers.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    if (unreserved || (keep_slash && c == '/')) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

} // namespace quellmark_remote
