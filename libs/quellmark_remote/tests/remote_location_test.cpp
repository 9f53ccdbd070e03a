/*
 * Checks the parsing of location text into a kind, bucket, key, request URL and a shown form fit
 * for messages. The tests are tables of input and expected output run through
 * parse_remote_location, looks_remote and redact_url, with nothing fetched. The shown form matters
 * as much as the parsed one: user info and query text must reach neither it nor an error message.
 */
#include "quellmark_remote/remote_location.hpp"

#include <gtest/gtest.h>

namespace quellmark_remote {
namespace {

// One row of the table: bucket and key are filled for the S3 kinds and url for Http, and the
// fields that do not apply are expected to be empty.
struct LocationCase {
  std::string_view text;
  RemoteKind kind;
  std::string_view bucket;
  std::string_view key;
  std::string_view url;
  std::string_view shown;
};

// The extension rule works on the last path component: a missing extension is added and another
// one replaced, so a/base and a/base.dat both give a/base.xra. A name that is only a leading dot
// and letters counts as having no extension, hence a/.xra.xra. For HTTP the extension goes in
// before the query.
TEST(RemoteLocation, FormsAndTheExtensionRule) {
  const LocationCase cases[] = {
      {"s3://builds/1.0.3/", RemoteKind::S3Prefix, "builds", "1.0.3/", "", "s3://builds/1.0.3/"},
      {"s3://builds", RemoteKind::S3Prefix, "builds", "", "", "s3://builds/"},
      {"s3://builds/", RemoteKind::S3Prefix, "builds", "", "", "s3://builds/"},
      {"S3://builds/a/base.xra", RemoteKind::S3Object, "builds", "a/base.xra", "",
       "s3://builds/a/base.xra"},
      {"s3://builds/a/base", RemoteKind::S3Object, "builds", "a/base.xra", "",
       "s3://builds/a/base.xra"},
      {"s3://builds/a/base.dat", RemoteKind::S3Object, "builds", "a/base.xra", "",
       "s3://builds/a/base.xra"},
      {"s3://builds/a/.xra", RemoteKind::S3Object, "builds", "a/.xra.xra", "",
       "s3://builds/a/.xra.xra"},
      {"https://cdn.example/b/base.xra", RemoteKind::Http, "", "", "https://cdn.example/b/base.xra",
       "https://cdn.example/b/base.xra"},
      {"http://h/b/base?sig=1", RemoteKind::Http, "", "", "http://h/b/base.xra?sig=1",
       "http://h/b/base.xra?***"},
      {"http://u:p@h/base.xra", RemoteKind::Http, "", "", "http://u:p@h/base.xra",
       "http://***@h/base.xra"},
  };
  for (const auto& c : cases) {
    // Names the failing row, since the expectations below are shared by the whole table.
    SCOPED_TRACE(c.text);
    auto location = parse_remote_location(c.text);
    ASSERT_TRUE(location) << location.error();
    EXPECT_EQ(location->kind, c.kind);
    EXPECT_EQ(location->bucket, c.bucket);
    EXPECT_EQ(location->key, c.key);
    EXPECT_EQ(location->url, c.url);
    EXPECT_EQ(location->shown, c.shown);
  }
}

// Errors are compared by their beginning, so a row may give just the part that matters. A URL with
// a host and no path is refused like one ending in a slash.
TEST(RemoteLocation, RefusesWhatNamesNoArchive) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://h/builds/",
       "http://h/builds/ ends in \"/\", but a web server offers no standard listing of a "
       "directory: name one archive (http://HOST/PATH/NAME.xra) or a directory in object storage "
       "(s3://BUCKET/PREFIX/)"},
      {"https://u:secret@h", "https://***@h ends in \"/\""},
      {"s3:///key.xra", "s3:///key.xra names no bucket"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto location = parse_remote_location(text);
    ASSERT_FALSE(location);
    EXPECT_TRUE(location.error().starts_with(error)) << location.error();
    // Checked for every row, though only the second carries the password, whose error must hold
    // the redacted URL.
    EXPECT_EQ(location.error().find("secret"), std::string::npos);
  }
}

// The scheme is matched without regard to case, must stand at the very start and needs both
// slashes.
TEST(RemoteLocation, LooksRemoteOnlyWithAScheme) {
  EXPECT_TRUE(looks_remote("s3://b/"));
  EXPECT_TRUE(looks_remote("HTTPS://h/x.xra"));
  EXPECT_FALSE(looks_remote("s3:/b/"));
  EXPECT_FALSE(looks_remote("data/s3://b"));
  EXPECT_FALSE(looks_remote("ftp://h/x.xra"));
}

// User info ends at the last @ before the path, so a@b@h keeps only h. A fragment after the query
// vanishes with it, and a URL with neither comes back unchanged.
TEST(RemoteLocation, RedactionHidesUserinfoAndQuery) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://user:pw@h:80/p/x.xra", "http://***@h:80/p/x.xra"},
      {"https://h/p/x.xra?X-Amz-Signature=abc#frag", "https://h/p/x.xra?***"},
      {"https://a@b@h/x", "https://***@h/x"},
      {"https://h", "https://h"},
  };
  for (const auto& [url, shown] : cases)
    EXPECT_EQ(redact_url(url), shown);
}

} // namespace
} // namespace quellmark_remote
