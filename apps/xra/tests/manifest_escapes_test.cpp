// The manifest's escapes: a line holding only "\escapes" turns them on for
// the namespace and input fields of the lines after it; without it every
// field means what it always meant.

#include "content_fixture.hpp"

#include "quellmark_dat/archive.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>

namespace xra_test {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// Label -> contents of entry 1 of every namespace of `archive`.
std::vector<std::pair<std::string, std::string>> labels_and_contents(const fs::path& archive) {
  // Errors are thrown because gtest's ASSERT macros need a function that returns void; gtest
  // reports the exception as a failure of the running test.
  auto reader = quellmark_dat::XraReader::open(archive);
  if (!reader) throw std::runtime_error(reader.error().to_string());
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& span : reader->namespace_spans()) {
    // Each label a case expects therefore needs an entry with file id 1; a namespace without one
    // ends the test here.
    auto e = reader->find_entry_in_namespace(span.namespace_.as_str(), 1);
    if (!e) throw std::runtime_error(e.error().to_string());
    auto data = reader->read_entry_data(*e);
    if (!data) throw std::runtime_error(data.error().to_string());
    // Label and data are copied into strings of their own, since the reader they come from ends
    // with this function.
    out.emplace_back(std::string(span.namespace_.as_str()), std::string(data->view()));
  }
  return out;
}

// One manifest that must pack. The C++ literals double each backslash, so "a\\s" here is the three
// bytes a, backslash, s in the manifest.
struct EscapeCase {
  const char* name;
  std::string manifest;
  std::vector<std::pair<std::string, std::string>> expected; // in label order
};

// gtest finds this overload by the argument's type and prints the case by its name instead of
// dumping its bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.name;
}

class PackEscapesTest : public ::testing::TestWithParam<EscapeCase> {};

// Each input file's contents say which file it is, so the packed text shows how the input field
// was read: "space" can only come from the file "with space".
TEST_P(PackEscapesTest, ReadsTheFieldsItsRuleGives) {
  posecat_test::TempDir dir;
  dir.write("plain", "plain");
  // The name holds a single backslash, an ordinary character in a POSIX file name.
  dir.write("with\\backslash", "backslash");
  dir.write("with space", "space");
  dir.write("#hash", "hash");
  const auto manifest = dir.write("m.txt", GetParam().manifest);
  const auto archive = dir / "out.xra";
  auto packed = xra({"pack", archive.string(), manifest.string()});
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(labels_and_contents(archive), GetParam().expected);
}

// With escapes on, `a\sb` becomes the label "a b" and `with\sspace` finds the file "with space",
// while `t\tr\rn\n` becomes t, tab, r, carriage return, n, newline. In OnlyTheLinesAfterIt, `x\s`
// stands before the switch and stays three bytes, but `y\s` after it becomes "y "; indentation and
// a trailing comment do not stop the line from counting. The lambda makes the case name part of
// the test name, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Manifests, PackEscapesTest,
    ::testing::Values(
        // What packed before escapes existed packs the same.
        EscapeCase{"WithoutTheLineBackslashesAreBytes",
                   "a\\s 1 with\\backslash no no\nb\\# 1 plain no no\n",
                   {{"a\\s", "backslash"}, {"b\\#", "plain"}}},
        EscapeCase{"EscapedSeparators",
                   "\\escapes\na\\sb 1 with\\sspace no no\nt\\tr\\rn\\n 1 plain no no\n",
                   {{"a b", "space"}, {"t\tr\rn\n", "plain"}}},
        EscapeCase{"EscapedBackslashAndLeadingHash",
                   "\\escapes\n\\#a\\\\b 1 with\\\\backslash no no\nc 1 \\#hash no no # note\n",
                   {{"#a\\b", "backslash"}, {"c", "hash"}}},
        EscapeCase{"OnlyTheLinesAfterIt",
                   "x\\s 1 plain no no\n  \\escapes  # on from here\ny\\s 1 plain no no\n",
                   {{"x\\s", "plain"}, {"y ", "plain"}}},
        EscapeCase{
            "OtherFieldsAreNotEscaped", "\\escapes\nz 1 plain no no type=0x5\n", {{"z", "plain"}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// One manifest that must be refused. The message starts with the line number, counted from 1 with
// the `\escapes` line included, so the line after it is 2.
struct BadEscape {
  const char* name;
  std::string manifest;
  std::string message; // after "Error: {manifest}:"
};

void PrintTo(const BadEscape& c, std::ostream* os) {
  *os << c.name;
}

class PackBadEscapeTest : public ::testing::TestWithParam<BadEscape> {};

TEST_P(PackBadEscapeTest, NamesTheLine) {
  posecat_test::TempDir dir;
  // The input exists, so a missing file cannot be what makes pack fail.
  dir.write("plain", "plain");
  const auto manifest = dir.write("m.txt", GetParam().manifest);
  auto packed = xra({"pack", (dir / "out.xra").string(), manifest.string()});
  EXPECT_EQ(packed.status, 1);
  // Only the start is compared, so a case may give just the part of the message it cares about, as
  // EscapedNulIsNoEscape does.
  EXPECT_THAT(packed.err, StartsWith("Error: " + manifest.string() + ":" + GetParam().message));
  // A refused manifest must not leave an archive behind, not even a partial one.
  EXPECT_FALSE(fs::exists(dir / "out.xra"));
}

// `\escapes on` is read as an ordinary entry line of two fields, which is why its error counts
// fields and does not mention escapes.
INSTANTIATE_TEST_SUITE_P(
    Manifests, PackBadEscapeTest,
    ::testing::Values(
        BadEscape{"UnknownEscape", "\\escapes\na\\q 1 plain no no\n",
                  "2: namespace field: '\\q' is no escape (expected \\\\, \\s, \\t, \\r, \\n or "
                  "\\#)\n"},
        BadEscape{"LoneBackslash", "\\escapes\na 1 plain\\ no no\n",
                  "2: input field: it ends in a lone backslash\n"},
        // Only a line holding nothing else turns escapes on.
        BadEscape{"EscapesLineWithMore", "\\escapes on\n",
                  "1: expected at least 5 fields (namespace, file id, input, compress, "
                  "fallback), found 2\n"},
        BadEscape{"EscapedNulIsNoEscape", "\\escapes\na\\0 1 plain no no\n",
                  "2: namespace field: '\\0' is no escape"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Labels that need escapes extract to a manifest that says so, and pack
// rebuilds the same archive from it; a manifest without such a label is
// written as before.
TEST(ExtractEscapesTest, WritesTheEscapesLineOnlyWhenALabelNeedsIt) {
  posecat_test::TempDir dir;
  // The labels cover a space, a leading hash with a backslash, tab with carriage return and
  // newline, and a backslash at the very end.
  const auto hostile = write_archive(dir, "hostile.xra",
                                     {entry("a b", 1, "x"), entry("#c\\d", 2, "y", true),
                                      entry("e\tf\r\ng", 3, "z"), entry("plain\\", 4, "w")});
  const auto out = dir / "out";
  auto extracted = xra({"extract", hostile.string(), out.string()});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  // Entries come out in label order, not in the order written above. The input column is a path
  // made file-safe first and escaped second: the tab in the label is `\t` in the first column but
  // already %09 in the path, while the space stays in the path and becomes `\s`.
  EXPECT_EQ(read_text(out / "manifest"),
            "# Written by xra extract.\n"
            "# namespace\tfile id\tinput\tcompress\tfallback\toptions\n"
            "\\escapes\n"
            "\\#c\\\\d\t0x00000002\t\\#c\\\\d/0x00000002\tyes\tno\ttype=0x0\n"
            "a\\sb\t0x00000001\ta\\sb/0x00000001\tno\tno\ttype=0x0\n"
            "e\\tf\\r\\ng\t0x00000003\te%09f%0D%0Ag/0x00000003\tno\tno\ttype=0x0\n"
            "plain\\\\\t0x00000004\tplain\\\\/0x00000004\tno\tno\ttype=0x0\n");

  const auto rebuilt = dir / "rebuilt.xra";
  auto packed = xra({"pack", rebuilt.string(), (out / "manifest").string()});
  ASSERT_EQ(packed.status, 0) << packed.err;
  // The round trip must hold in both modes of diff, each of which has to exit with 0.
  for (const char* mode : {"--stored", "--json"}) {
    auto compared = xra({"diff", mode, hostile.string(), rebuilt.string()});
    EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
  }

  // A backslash alone does not call for the escapes line. Without that line it is an ordinary
  // byte, so the label is written with one backslash, not two.
  const auto plain = write_archive(dir, "plain.xra", {entry("a\\b", 1, "x")});
  auto again = xra({"extract", plain.string(), (dir / "plain").string()});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(read_text(dir / "plain/manifest"),
            "# Written by xra extract.\n"
            "# namespace\tfile id\tinput\tcompress\tfallback\toptions\n"
            "a\\b\t0x00000001\ta\\b/0x00000001\tno\tno\ttype=0x0\n");
}

} // namespace
} // namespace xra_test
