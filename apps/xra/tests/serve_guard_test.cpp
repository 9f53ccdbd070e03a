/*
 * Tests how a request is judged and decoded before it is answered, and how JSON text is written.
 * RequestGuard::check turns a method, target, host, authorization and local address into a
 * decision to pass, refuse or redirect. Query decodes a whole query string once and then hands out
 * text, numbers and flags by name, while query_param, query_without and split_target work on the
 * raw text. The JSON writer's output is read back with nlohmann::json, a parser of its own.
 */
#include "serve/transport/guard.hpp"
#include "serve/transport/query.hpp"
#include "serve/transport/url.hpp"
#include "tool_common/json_writer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace xra {
namespace {

using Kind = GuardDecision::Kind;

// Leaves the last field, the local address that the connection reached, empty; the test that
// depends on it fills it in through its own helper.
GuardRequest at(std::string_view method, std::string_view target,
                std::optional<std::string_view> host,
                std::optional<std::string_view> authorization) {
  return {method, target, host, authorization, {}};
}

TEST(ServeGuard, TokensAreFreshAndLongEnough) {
  const std::string a = random_token();
  const std::string b = random_token();
  EXPECT_EQ(a.size(), 32u); // 128 bits in hex
  EXPECT_NE(a, b);
  // Lowercase hex digits need no escaping in a URL or a header, so a token can be put into either
  // as it is.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ServeGuard, SameSecretComparesWholeStrings) {
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  // A comparison that stopped at the shorter string would accept a prefix, and the empty string
  // for anything.
  EXPECT_FALSE(same_secret("abc", "ab"));
  EXPECT_FALSE(same_secret("", "a"));
}

TEST(ServeGuard, DecidesEachRequest) {
  const RequestGuard guard("secret", 8080, std::nullopt);
  const std::string bearer = "Bearer secret";
  struct Case {
    const char* name;
    GuardRequest request;
    Kind kind;
    unsigned status;
    // Where a redirect leads; empty in the rows that pass or refuse.
    std::string location;
  };
  // The page loads without a token, while paths under /api need it in the Authorization header. A
  // right token in the query moves to the fragment, which a browser does not send:
  // /x?a=1&token=secret&b=2 leads to /x?a=1&b=2#token=secret. A Location that began with // would
  // name another host, so that target falls back to the root.
  const std::vector<Case> cases = {
      {"no host", at("GET", "/api/stack", std::nullopt, bearer), Kind::Refuse, 403, ""},
      {"forged host", at("GET", "/", "evil.example:8080", bearer), Kind::Refuse, 403, ""},
      {"other port", at("GET", "/", "127.0.0.1:8081", bearer), Kind::Refuse, 403, ""},
      {"host without port", at("GET", "/", "localhost", bearer), Kind::Refuse, 403, ""},
      {"post", at("POST", "/", "127.0.0.1:8080", bearer), Kind::Refuse, 405, ""},
      {"delete", at("DELETE", "/api/stack", "localhost:8080", bearer), Kind::Refuse, 405, ""},
      {"page without token", at("GET", "/", "127.0.0.1:8080", std::nullopt), Kind::Pass, 200, ""},
      {"api without token", at("GET", "/api/stack", "127.0.0.1:8080", std::nullopt), Kind::Refuse,
       403, ""},
      {"api with a wrong token", at("GET", "/api/stack", "127.0.0.1:8080", "Bearer secreT"),
       Kind::Refuse, 403, ""},
      {"api with the token as a cookie would carry it",
       at("GET", "/api/stack", "127.0.0.1:8080", "secret"), Kind::Refuse, 403, ""},
      {"api with another scheme", at("GET", "/api/stack", "127.0.0.1:8080", "Basic secret"),
       Kind::Refuse, 403, ""},
      {"wrong token", at("GET", "/?token=nope", "127.0.0.1:8080", std::nullopt), Kind::Refuse, 403,
       ""},
      {"token", at("GET", "/?token=secret", "127.0.0.1:8080", std::nullopt), Kind::Redirect, 303,
       "/#token=secret"},
      {"token among others", at("GET", "/x?a=1&token=secret&b=2", "[::1]:8080", std::nullopt),
       Kind::Redirect, 303, "/x?a=1&b=2#token=secret"},
      {"token to another site", at("GET", "//evil.example/?token=secret", "localhost:8080", {}),
       Kind::Redirect, 303, "/#token=secret"},
      {"api with the token", at("GET", "/api/stack", "localhost:8080", bearer), Kind::Pass, 200,
       ""},
      {"head", at("HEAD", "/api/raw", "127.0.0.1:8080", bearer), Kind::Pass, 200, ""},
      // A remount is the one POST, and needs the token like any API call.
      {"remount", at("POST", "/api/remount", "127.0.0.1:8080", bearer), Kind::Pass, 200, ""},
      {"remount without token", at("POST", "/api/remount", "127.0.0.1:8080", std::nullopt),
       Kind::Refuse, 403, ""},
      {"remount from another host", at("POST", "/api/remount", "evil.example:8080", bearer),
       Kind::Refuse, 403, ""},
      {"post elsewhere in the api", at("POST", "/api/stack", "127.0.0.1:8080", bearer),
       Kind::Refuse, 405, ""},
      {"put a remount", at("PUT", "/api/remount", "127.0.0.1:8080", bearer), Kind::Refuse, 405, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GuardDecision d = guard.check(c.request);
    EXPECT_EQ(d.kind, c.kind);
    // The status is compared for refusals alone; the 200 and 303 in the other rows are there for
    // the reader.
    if (c.kind == Kind::Refuse) {
      EXPECT_EQ(d.status, c.status);
    }
    EXPECT_EQ(d.location, c.location);
  }
}

TEST(ServeGuard, ABoundAddressIsAlsoAHost) {
  const RequestGuard guard("t", 9, std::string("192.0.2.7"));
  EXPECT_EQ(guard.check(at("GET", "/api/stack", "192.0.2.7:9", "Bearer t")).kind, Kind::Pass);
  EXPECT_EQ(guard.check(at("GET", "/api/stack", "192.0.2.8:9", "Bearer t")).kind, Kind::Refuse);
}

TEST(ServeGuard, BoundToEveryAddressTheAddressReachedIsAHost) {
  // The last argument says whether the server listens on every address. If so, a host is also
  // accepted when it equals the local address of that very connection and carries the right port.
  const RequestGuard any("t", 9, std::nullopt, true);
  const RequestGuard loopback("t", 9, std::nullopt, false);
  const auto reaching = [](std::string_view host, std::string_view local) {
    return GuardRequest{"GET", "/api/stack", host, "Bearer t", local};
  };
  EXPECT_EQ(any.check(reaching("192.0.2.7:9", "192.0.2.7")).kind, Kind::Pass);
  EXPECT_EQ(any.check(reaching("[2001:db8::1]:9", "[2001:db8::1]")).kind, Kind::Pass);
  EXPECT_EQ(any.check(reaching("192.0.2.7:9", "192.0.2.8")).kind, Kind::Refuse);
  EXPECT_EQ(any.check(reaching("192.0.2.7:99", "192.0.2.7")).kind, Kind::Refuse);
  // The local address must match the whole host, not just its beginning.
  EXPECT_EQ(any.check(reaching("192.0.2.7.evil.example:9", "192.0.2.7")).kind, Kind::Refuse);
  // With no local address known there is nothing to match, so the host is refused.
  EXPECT_EQ(any.check(reaching("192.0.2.7:9", "")).kind, Kind::Refuse);
  EXPECT_EQ(loopback.check(reaching("192.0.2.7:9", "192.0.2.7")).kind, Kind::Refuse);
}

TEST(ServeUrl, DecodesQueries) {
  EXPECT_EQ(query_param("a=1&ns=zuz%2Fportal&b", "ns"), "zuz/portal");
  EXPECT_EQ(query_param("q=a+b%20c", "q"), "a b c");
  // A cut-off or non-hex escape gives no value at all, not the raw text. A name without "="
  // further down gives an empty value, which differs from an absent one.
  EXPECT_EQ(query_param("q=%2", "q"), std::nullopt);
  EXPECT_EQ(query_param("q=%zz", "q"), std::nullopt);
  EXPECT_EQ(query_param("qq=1", "q"), std::nullopt);
  EXPECT_EQ(query_param("q", "q"), "");
  // Both tokens go, and no stray "&" stays behind.
  EXPECT_EQ(query_without("token=1&a=2&token=3", "token"), "a=2");
  // The first "?" splits the target; later ones belong to the query.
  const Target t = split_target("/api/x?y=1?z");
  EXPECT_EQ(t.path, "/api/x");
  EXPECT_EQ(t.query, "y=1?z");
}

TEST(ServeQuery, IsDecodedOnceAndRefusedWholeForOneBadEscape) {
  // The bad escape may sit in a name, or in a parameter that nobody asks for; the parse still
  // fails as a whole.
  for (const std::string_view malformed : {"a=1&b=%zz", "%zz=1", "a=%2", "a=1&&b=%", "x=%G0"}) {
    EXPECT_FALSE(Query::parse(malformed)) << malformed;
  }
  // Names are decoded too: %6Es is a third "ns", which still loses to the first. The empty piece
  // between two "&" is skipped.
  const auto query = Query::parse("ns=zuz%2Fportal&ns=other&q=a+b%20c&flag&%6Es=x&&n=12");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->text("ns"), "zuz/portal"); // the first of a name
  EXPECT_EQ(query->text("q"), "a b c");
  EXPECT_EQ(query->text("flag"), "");
  EXPECT_EQ(query->text("missing"), std::nullopt);
  EXPECT_EQ(query->text("n"), "12");
  EXPECT_TRUE(Query::parse(""));
  // The expected view is given its length, since a bare literal would end at the NUL and compare
  // as empty.
  EXPECT_EQ(Query::parse("id=%00")->text("id"), std::string_view("\0", 1));
}

TEST(ServeQuery, ReadsNumbersAndFlagsStrictly) {
  // "big" is 2^64 - 7 and just fits 64 bits, "over" does not. After decoding, "plus" holds "+1"
  // and "space" holds " 1", so neither is digits alone.
  const auto query = Query::parse("n=42&empty=&big=18446744073709551609&over=99999999999999999999"
                                  "&neg=-1&plus=%2B1&space=+1&hex=0x1&on=1&off=0&two=2");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->number("n", 7), 42u);
  // An empty value counts as absent and takes the default, whereas a malformed one gives nullopt,
  // so a caller can tell the two apart.
  EXPECT_EQ(query->number("empty", 7), 7u);
  EXPECT_EQ(query->number("absent", 7), 7u);
  EXPECT_EQ(query->number("big", 7), 18446744073709551609u); // a large value fits ...
  for (const char* refused : {"over", "neg", "plus", "space", "hex"}) {
    EXPECT_EQ(query->number(refused, 7), std::nullopt) << refused; // ... nothing else does
  }
  EXPECT_EQ(query->flag("on"), true);
  EXPECT_EQ(query->flag("off"), false);
  EXPECT_EQ(query->flag("absent"), false);
  // A flag is 0 or 1; other text is an error, not true.
  EXPECT_EQ(query->flag("two"), std::nullopt);
}

TEST(ServeJson, BuildsDocumentsThatParseWhateverTheText) {
  // Holds markup, a quote, a backslash, control characters, a direction override, a line separator
  // and two bytes that are not UTF-8.
  const std::string hostile = "<script>\"\\\n\x01\xE2\x80\xAE\xE2\x80\xA8\xFF\xC3";
  tool_common::JsonWriter json;
  json.begin_object().field("text", hostile).field("n", std::uint64_t{18446744073709551615u});
  json.key("list").begin_array().boolean(true).null().begin_object().end_object().end_array();
  json.end_object();
  // parse throws on a raw control character or on bytes that are not UTF-8, so getting past this
  // line is a check in itself.
  const auto doc = nlohmann::json::parse(json.text());
  // The stray 0xFF and the lone lead byte 0xC3 each become one U+FFFD; the rest comes back
  // unchanged.
  EXPECT_EQ(doc.at("text"), "<script>\"\\\n\x01\xE2\x80\xAE\xE2\x80\xA8\xEF\xBF\xBD\xEF\xBF\xBD");
  // The largest 64-bit value would be rounded if it went through a double.
  EXPECT_EQ(doc.at("n"), 18446744073709551615u);
  EXPECT_EQ(doc.at("list").dump(), "[true,null,{}]");
}

} // namespace
} // namespace xra
