/*
 * Checks a namespace label kept in a fixed zero-padded field of 32 bytes, along with the UTF-8
 * helpers for validating and repairing text. Labels enter through new_ or from_text, and stored
 * fields through from_bytes; each gives a value or an error, and the tests fix the exact wording
 * and which rule is reported when several are broken. Accepted labels must survive the trip from
 * text to field and back to an equal value. The last two tests call the UTF-8 helpers directly.
 */
#include "quellmark_dat/resource_namespace.hpp"
#include "quellmark_dat/utf8.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quellmark_dat {
namespace {

// Starts from an all-zero field, so what follows head is valid padding and an empty head gives an
// empty label. The head must fit in the field, because std::copy does not check the end of its
// target.
ResourceNamespace::Field field_of(std::initializer_list<std::uint8_t> head) {
  ResourceNamespace::Field field{};
  std::copy(head.begin(), head.end(), field.begin());
  return field;
}

// Folds both outcomes into one string, so a field that is wrongly accepted shows up as "ok" in the
// comparison.
std::string from_bytes_error(const ResourceNamespace::Field& field) {
  auto result = ResourceNamespace::from_bytes(field);
  return result ? std::string("ok") : result.error().to_string();
}

TEST(ResourceNamespaceTest, NewPadsLabelWithZeros) {
  auto ns = ResourceNamespace::new_("zuz/portal");
  ASSERT_TRUE(ns);
  // Ten bytes are given; the other 22 are compared as zeros.
  EXPECT_EQ(ns->bytes(), field_of({0x7A, 0x75, 0x7A, 0x2F, 0x70, 0x6F, 0x72, 0x74, 0x61, 0x6C}));
  EXPECT_EQ(ns->as_str(), "zuz/portal");
}

// At 32 bytes there is no zero left after the text, so as_str has to stop at the end of the field
// rather than at a terminator.
TEST(ResourceNamespaceTest, FullWidthLabelRoundTrips) {
  const std::string label(32, 'n');
  auto made = ResourceNamespace::new_(label);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->as_str(), label);
  auto read = ResourceNamespace::from_bytes(made->bytes());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *made);
}

TEST(ResourceNamespaceTest, NewRejections) {
  const std::string too_long(33, 'x');
  // Eleven characters of three bytes each make 33 bytes, one over the limit, which shows that
  // bytes are counted and not characters.
  std::string three_byte_chars;
  for (int i = 0; i < 11; ++i)
    three_byte_chars += "\xE2\x82\xAC";
  const std::string nul("a\0b", 3);
  // Breaks two rules at once, with 41 bytes and a NUL at the end; the length must be the one
  // reported.
  const std::string long_with_nul = std::string(40, 'y') + std::string(1, '\0');
  const std::pair<std::string, std::string> cases[] = {
      {"", "Invalid namespace: namespace label cannot be empty"},
      {too_long, "Invalid namespace: namespace label '" + too_long + "' exceeds 32 bytes"},
      {three_byte_chars,
       "Invalid namespace: namespace label '" + three_byte_chars + "' exceeds 32 bytes"},
      {nul, "Invalid namespace: namespace label '" + nul + "' contains a NUL byte"},
      {long_with_nul,
       "Invalid namespace: namespace label '" + long_with_nul + "' exceeds 32 bytes"},
  };
  for (const auto& [label, text] : cases) {
    auto result = ResourceNamespace::new_(label);
    ASSERT_FALSE(result) << label;
    EXPECT_EQ(result.error().kind(), DatErrorKind::InvalidNamespace);
    EXPECT_EQ(result.error().to_string(), text);
  }
}

TEST(ResourceNamespaceTest, FromBytesRejectionsInCheckOrder) {
  EXPECT_EQ(from_bytes_error(field_of({})), "Invalid namespace: namespace label cannot be empty");
  EXPECT_EQ(
      from_bytes_error(field_of({'a', 'b', 'c', 0, 'd'})),
      "Invalid namespace: namespace bytes must be zero-padded without embedded trailing data");
  // Padding is checked before emptiness.
  EXPECT_EQ(
      from_bytes_error(field_of({0, 'x'})),
      "Invalid namespace: namespace bytes must be zero-padded without embedded trailing data");
  // 0xC3 opens a two-byte character, but 0x28 cannot continue it, so the bad sequence is one byte
  // long.
  EXPECT_EQ(from_bytes_error(field_of({0xC3, 0x28})),
            "Invalid namespace: namespace bytes are not valid UTF-8: invalid utf-8 sequence of 1 "
            "bytes from index 0");
  // The text is checked without its padding, so the unfinished three-byte character counts as cut
  // off. If the zeros were included, this would be an invalid sequence of 2 bytes instead.
  EXPECT_EQ(
      from_bytes_error(field_of({0x61, 0xE2, 0x82})),
      "Invalid namespace: namespace bytes are not valid UTF-8: incomplete utf-8 byte sequence "
      "from index 1");
  EXPECT_EQ(from_bytes_error(field_of({'z', 'u', 'z'})), "ok");
}

// Labels of unknown encoding: what from_text accepts, opening accepts again.
TEST(ResourceNamespaceTest, FromTextChecksUtf8FirstThenTheTextRules) {
  // 42 bytes in all, so it is both too long and not UTF-8.
  const std::string long_bad = "\xC3(" + std::string(40, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"zuz/\xC3(", "Invalid namespace: namespace bytes are not valid UTF-8: invalid utf-8 "
                    "sequence of 1 bytes from index 4"},
      {"ab\xE2\x82", "Invalid namespace: namespace bytes are not valid UTF-8: incomplete utf-8 "
                     "byte sequence from index 2"},
      // Encoding before length: the label is reported as not UTF-8.
      {long_bad, "Invalid namespace: namespace bytes are not valid UTF-8: invalid utf-8 sequence "
                 "of 1 bytes from index 0"},
      {"", "Invalid namespace: namespace label cannot be empty"},
      {std::string(33, 'x'),
       "Invalid namespace: namespace label '" + std::string(33, 'x') + "' exceeds 32 bytes"},
      {std::string("a\0b", 3),
       "Invalid namespace: namespace label '" + std::string("a\0b", 3) + "' contains a NUL byte"},
  };
  for (const auto& [label, text] : cases) {
    auto result = ResourceNamespace::from_text(label);
    ASSERT_FALSE(result) << label;
    EXPECT_EQ(result.error().to_string(), text);
  }
  // One plain label, one with a two-byte character, and one that fills the field completely.
  const std::vector<std::string> valid = {"zuz/portal", "caf\xC3\xA9", std::string(32, 'n')};
  for (const std::string& label : valid) {
    auto made = ResourceNamespace::from_text(label);
    ASSERT_TRUE(made) << label;
    EXPECT_EQ(made->as_str(), label);
    auto reopened = ResourceNamespace::from_bytes(made->bytes());
    ASSERT_TRUE(reopened) << label;
    EXPECT_EQ(*reopened, *made);
  }
}

// "zuz" is a prefix of "zuz/portal" and sorts before it, and 'Z' (0x5A) sorts before 'z' (0x7A).
// The label starting with 0xC3 comes last only if bytes compare as unsigned; as signed chars it
// would come first.
TEST(ResourceNamespaceTest, OrdersByteWisePrefixFirst) {
  auto zuz = *ResourceNamespace::new_("zuz");
  auto portal = *ResourceNamespace::new_("zuz/portal");
  auto upper = *ResourceNamespace::new_("Zuz");
  auto high = *ResourceNamespace::new_("\xC3\xA9");
  EXPECT_LT(zuz, portal);
  EXPECT_LT(upper, zuz);
  EXPECT_LT(portal, high);
}

// The reported length covers the bytes that could still have begun a valid character. E2 82 could,
// so the 0x28 after them ends a sequence of 2. After ED only 80 to 9F may follow, so with A0 the
// length is 1, and C0 can never start a character. Input that ends too early is called incomplete
// and has no length.
TEST(Utf8Test, ErrorLengthIsMaximalSubpart) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xE2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x98\x28", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    auto error = validate_utf8(c.bytes);
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->to_string(), c.text);
  }
  // Valid text gives no error, here with a two-byte and a four-byte character.
  EXPECT_FALSE(validate_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
}

TEST(Utf8Test, LossyReplacesEachMaximalSubpart) {
  // The literals are split because "b" is a hex digit and would be read as part of the \xFF
  // escape.
  EXPECT_EQ(to_utf8_lossy("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_utf8_lossy("\xE2\x82\x28"), "\xEF\xBF\xBD(");
  EXPECT_EQ(to_utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");
  // Neither byte can start a character, so each gets its own replacement, while the three bytes of
  // the cut-off character above share one.
  EXPECT_EQ(to_utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

} // namespace
} // namespace quellmark_dat
