/*
 * Feeds literal XML pages to parse_listing_page and checks the objects, the continuation token and
 * the error texts, then checks uri_encode on its own. A page yields either a complete result or
 * one error sentence; a single bad object fails the whole page.
 */
#include "s3_listing.hpp"

#include <gtest/gtest.h>

namespace quellmark_remote {
namespace {

// Decimal and hexadecimal references become UTF-8: 233 gives the bytes C3 A9 and hexadecimal 2603
// gives E2 98 83. The second size is the largest a 64-bit count can hold, and the ETag between Key
// and Size must not disturb either.
TEST(S3Listing, ReadsObjectsEntitiesAndTheNextToken) {
  const auto page = parse_listing_page(
      R"(<?xml version="1.0"?><ListBucketResult xmlns="x"><Name>b</Name>)"
      R"(<IsTruncated>true</IsTruncated><NextContinuationToken>a+b/c=</NextContinuationToken>)"
      R"(<Contents><Key>p/a&amp;b.xra</Key><Size>181</Size></Contents>)"
      R"(<Contents><Key>p/caf&#233;&#x2603;.xra</Key><ETag>&quot;e&quot;</ETag>)"
      R"(<Size>18446744073709551615</Size></Contents></ListBucketResult>)");
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->objects.size(), 2u);
  EXPECT_EQ(page->objects[0].key, "p/a&b.xra");
  EXPECT_EQ(page->objects[0].size, 181u);
  EXPECT_EQ(page->objects[1].key, "p/caf\xC3\xA9\xE2\x98\x83.xra");
  EXPECT_EQ(page->objects[1].size, UINT64_MAX);
  EXPECT_EQ(page->next_token, "a+b/c=");
}

// An empty page is valid, and its absent token tells the caller to stop asking.
TEST(S3Listing, LastPageHasNoToken) {
  const auto page =
      parse_listing_page("<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->objects.empty());
  EXPECT_FALSE(page->next_token);
}

// The last row matters for paging: without a token the rest of a truncated listing could not be
// requested, so accepting the page would silently lose objects.
TEST(S3Listing, MalformedPagesSayWhat) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<Error><Code>AccessDenied</Code></Error>", "the listing is not a ListBucketResult"},
      {"<ListBucketResult><Contents><Key>k</Key></Contents></ListBucketResult>",
       "a listed object lacks its Key or Size"},
      {"<ListBucketResult><Contents><Key>k</Key><Size>-1</Size></Contents></ListBucketResult>",
       "a listed size \"-1\" is no number"},
      {"<ListBucketResult><Contents><Key>k&bad;</Key><Size>1</Size></Contents>"
       "</ListBucketResult>",
       "a listed key holds an unknown entity \"&bad;\""},
      {"<ListBucketResult><Contents><Key>&#0;</Key><Size>1</Size></Contents></ListBucketResult>",
       "a listed key holds a bad character reference \"&#0;\""},
      {"<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>",
       "a truncated listing gives no continuation token"},
  };
  for (const auto& [xml, error] : cases) {
    SCOPED_TRACE(xml);
    // The errors are compared whole, including the quoted piece of input.
    const auto page = parse_listing_page(xml);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), error);
  }
}

// The flag decides whether a slash is kept, as in a path, or encoded as %2F. Other bytes are
// encoded one at a time with uppercase digits, so a two-byte UTF-8 character gives two escapes.
TEST(S3Listing, UriEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(uri_encode("a b/c~d_e.f-g+h=", true), "a%20b/c~d_e.f-g%2Bh%3D");
  EXPECT_EQ(uri_encode("p/\xC3\xA9", false), "p%2F%C3%A9");
}

} // namespace
} // namespace quellmark_remote
