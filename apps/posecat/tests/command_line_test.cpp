/*
 * Starts the program as a separate process with chosen arguments, paths and environment, and
 * checks how it answers. The exit status tells the stages apart: 2 for arguments that are refused,
 * 1 for a failure after they were accepted, 0 for success. The argument tests share a directory
 * with one archive of three tokens, the path tests build their own files, and the logging tests
 * put two good archives beside a broken one and vary POSECAT_LOG.
 */
#include "posecat_fixture.hpp"

#include <gmock/gmock.h>

#include <regex>
#include <sstream>

namespace posecat_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class CommandLine : public ::testing::Test {
protected:
  void SetUp() override {
    // Three tokens: any accepted run prints these rows, so a rejected
    // argument cannot hide behind a failing mount.
    quellmark_dat::ChatPoseTableSource table = numbered_table(3);
    dir_.write("content.xra", catalog_archive(table));
  }

  std::string dir() const { return dir_.path().string(); }

  TempDir dir_;
};

TEST_F(CommandLine, VersionPrintsNameAndVersion) {
  for (const char* flag : {"--version", "-V"}) {
    // A PATH that does not exist shows nothing is mounted.
    const auto result = posecat({flag, "/nonexistent/content"});
    EXPECT_EQ(result.out, "quellmark-tools 0.1.0\n") << flag;
    EXPECT_EQ(result.err, "") << flag;
    EXPECT_EQ(result.status, 0) << flag;
  }
}

TEST_F(CommandLine, HelpListsArgumentsOptionsAndLogVariable) {
  for (const char* flag : {"--help", "-h"}) {
    const auto result = posecat({flag});
    EXPECT_EQ(result.status, 0) << flag;
    EXPECT_EQ(result.err, "") << flag;
    EXPECT_THAT(result.out,
                StartsWith("Inspect the resolved soul-emote catalog from mounted XRA content\n"
                           "Usage: posecat [OPTIONS] PATH\n"));
    for (const char* text :
         {"XRA directory or single XRA archive to inspect", "--token TOKEN",
          "Optional soul-emote token to resolve directly, such as wave", "--limit LIMIT=50",
          "Limit the number of rows printed for full catalog output", "-h,--help", "-V,--version",
          "POSECAT_LOG"}) {
      EXPECT_THAT(result.out, HasSubstr(text)) << flag;
    }
    // PATH, then the two options, then the help and version flags.
    const auto at = [&](const char* text) { return result.out.find(text); };
    // find gives npos, the largest size_t, for absent text, so a missing entry fails the
    // comparison in which it stands on the left; the last check covers the final entry. The bare
    // word PATH would not do as a search text, because it already occurs in the usage line.
    EXPECT_LT(at("PATH REQUIRED"), at("--token TOKEN")) << flag;
    EXPECT_LT(at("--token TOKEN"), at("--limit LIMIT=50")) << flag;
    EXPECT_LT(at("--limit LIMIT=50"), at("-h,--help")) << flag;
    EXPECT_LT(at("-h,--help"), at("-V,--version")) << flag;
    EXPECT_LT(at("-V,--version"), std::string::npos) << flag;
  }
}

TEST_F(CommandLine, UsageNamesTheInvokedFile) {
  RunOptions options;
  // Only the last path component reaches the usage line: /opt/tools/renamed-inspector becomes
  // renamed-inspector.
  options.argv0 = "/opt/tools/renamed-inspector";
  const auto result = posecat({}, options);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "PATH is required\n"
                        "Usage: renamed-inspector [OPTIONS] PATH\n"
                        "Run with --help for more information.\n");
}

TEST_F(CommandLine, RejectedArgumentsExitWithStatusTwo) {
  const std::string d = dir();
  // Each problem is the first line of the error text. 18446744073709551616 is 2^64, one above the
  // largest limit. Repeats are counted across both spellings and on either side of PATH. In the
  // last two cases, FF can never start a sequence, so it is invalid at index 0, whereas E2 82
  // after two good bytes is a three-byte sequence cut short, reported as incomplete at index 2.
  const struct {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{}, "PATH is required\n"},
      {{""}, "PATH: value must not be empty\n"},
      {{"--limit", "abc", d},
       "--limit: invalid value 'abc': expected a decimal integer from 0 to "
       "18446744073709551615\n"},
      {{"--limit=-1", d},
       "--limit: invalid value '-1': expected a decimal integer from 0 to "
       "18446744073709551615\n"},
      {{"--limit", "18446744073709551616", d},
       "--limit: invalid value '18446744073709551616': expected a decimal integer from 0 to "
       "18446744073709551615\n"},
      {{"--limit", "", d},
       "--limit: invalid value '': expected a decimal integer from 0 to "
       "18446744073709551615\n"},
      // An inline empty value is a value, not a request for the next argument.
      {{"--limit=", "5", d},
       "--limit: invalid value '': expected a decimal integer from 0 to "
       "18446744073709551615\n"},
      {{"--limit", " 5", d},
       "--limit: invalid value ' 5': expected a decimal integer from 0 to "
       "18446744073709551615\n"},
      {{"--limit", "0x10", d},
       "--limit: invalid value '0x10': expected a decimal integer from 0 to "
       "18446744073709551615\n"},
      {{"--limit", "++1", d},
       "--limit: invalid value '++1': expected a decimal integer from 0 to "
       "18446744073709551615\n"},
      {{"--token", "a", "--token", "b", d}, "--token: At Most 1 required but received 2\n"},
      {{"--limit", "1", d, "--limit=2"}, "--limit: At Most 1 required but received 2\n"},
      {{"--bogus", d}, "The following argument was not expected: --bogus\n"},
      {{d, "-t"}, "The following argument was not expected: -t\n"},
      {{d, "second"}, "The following argument was not expected: second\n"},
      {{d, "--limit"}, "--limit: 1 required LIMIT missing\n"},
      {{d, "--token"}, "--token: 1 required TOKEN missing\n"},
      // An option right after --token or --limit leaves it without a value.
      {{"--token", "--limit=5", d}, "--token: 1 required TOKEN missing\n"},
      {{"--token", "-x", d}, "--token: 1 required TOKEN missing\n"},
      {{d, "--limit", "--token=t00000"}, "--limit: 1 required LIMIT missing\n"},
      {{"--token", "\xff", d},
       "--token: value is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0\n"},
      {{"--token", "wa\xe2\x82", d},
       "--token: value is not valid UTF-8: incomplete utf-8 byte sequence from index 2\n"},
  };
  for (const auto& c : cases) {
    // Brackets make empty and blank arguments visible in a failure: no arguments give an empty
    // string, one empty argument gives a bare pair of brackets.
    std::string shown;
    for (const auto& arg : c.args)
      shown += "[" + arg + "] ";
    const auto result = posecat(c.args);
    EXPECT_EQ(result.status, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    EXPECT_EQ(result.err, c.problem + argument_error_tail()) << shown;
  }
}

TEST_F(CommandLine, AcceptedLimitSpellings) {
  const std::string header = "loaded 3 soul emote tokens and 3 poses\n";
  const std::string all = header + numbered_row(0) + numbered_row(1) + numbered_row(2);
  const std::string two = header + numbered_row(0) + numbered_row(1) +
                          "... truncated 1 additional tokens; rerun with --limit to see more\n";
  const std::string d = dir();
  // Limits are decimal with at most one plus sign, and leading zeros do not change the base, so
  // 002 is 2. The largest value, 2^64 - 1, must act as no limit at all.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--limit", "+2", d}, two},
      {{"--limit", "2", d}, two},
      {{"--limit=2", d}, two},
      {{d, "--limit", "2"}, two},
      {{d, "--limit=002"}, two},
      {{"--limit", "18446744073709551615", d}, all},
      {{"--limit", "0", d},
       header + "... truncated 3 additional tokens; rerun with --limit to see more\n"},
      // After "--" everything is positional.
      {{"--limit", "2", "--", d}, two},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& arg : c.args)
      shown += "[" + arg + "] ";
    const auto result = posecat(c.args);
    EXPECT_EQ(result.status, 0) << shown << result.err;
    EXPECT_EQ(result.err, "") << shown;
    EXPECT_EQ(result.out, c.out) << shown;
  }
}

TEST_F(CommandLine, EmptyInlineTokenIsAnUnknownToken) {
  // An empty value after the equals sign is accepted as a token and fails only in the lookup,
  // hence status 1 where --limit= gives 2. The message ends in the space before the empty token.
  const auto result = posecat({"--token=", dir()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: unknown soul emote token: \n");
}

TEST_F(CommandLine, InlineTokenMayBeginWithHyphens) {
  // As separate arguments these would be read as options and leave --token without a value; the
  // equals sign binds them to it.
  for (const char* token : {"-x", "--limit"}) {
    const auto result = posecat({std::string("--token=") + token, dir()});
    EXPECT_EQ(result.status, 1) << token;
    EXPECT_EQ(result.out, "") << token;
    EXPECT_EQ(result.err, std::string("Error: unknown soul emote token: ") + token + "\n");
  }
}

TEST(CommandLinePaths, MissingPathReportsTheUnresolvedArchive) {
  TempDir tmp;
  // A bare name is also tried with .xra appended, so the test needs both client and client.xra to
  // be absent; the new directory holds neither.
  const std::string missing = (tmp / "client").string();
  const auto result = posecat({missing});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: failed to open XRA path " + missing +
                            "\n\nCaused by:\n    Could not resolve an XRA archive from " + missing +
                            ".\n");
}

TEST(CommandLinePaths, DirectoryWithoutArchivesFailsOnTheMissingTable) {
  TempDir tmp;
  tmp.write("notes.txt", "not an archive");
  // A directory without archives still mounts, so the failure comes later, from the table lookup,
  // and names the directory as the source.
  const auto result = posecat({tmp.path().string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: failed to load chat pose table for soul emote catalog\n\n"
                        "Caused by:\n"
                        "    Missing asset zuz/portal:0x0E000007 (chat pose table) while reading "
                        "client data from " +
                            tmp.path().string() + ".\n");
}

TEST(CommandLinePaths, ArchiveThatFailsToOpenIsAPathFailure) {
  TempDir tmp;
  // Named directly, a broken archive ends the run. Inside a directory such a file only causes a
  // warning, as the logging tests show. The reason after the last colon is left open.
  const auto archive = tmp.write("broken.xra", "not an archive at all");
  const auto result = posecat({archive.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, StartsWith("Error: failed to open XRA path " + archive.string() +
                                     "\n\nCaused by:\n    Could not open XRA archive " +
                                     archive.string() + ": "));
}

TEST(CommandLinePaths, NonUtf8PathIsPassedOnAndShownWithReplacementCharacter) {
  TempDir tmp;
  // FF never occurs in UTF-8, so this run succeeds only if the path's bytes reach the system calls
  // unchanged.
  const std::string raw_dir = tmp.path().string() + "/content\xff";
  std::filesystem::create_directory(raw_dir);
  write_file(std::filesystem::path(raw_dir) / "a.xra", catalog_archive(numbered_table(1)));

  const auto mounted = posecat({raw_dir});
  EXPECT_EQ(mounted.status, 0) << mounted.err;
  EXPECT_EQ(mounted.out, "loaded 1 soul emote tokens and 1 poses\n" + numbered_row(0));

  const std::string raw_missing = tmp.path().string() + "/gone\xfe\xff";
  // Replacement is per byte: FE FF becomes two U+FFFD, each EF BF BD in UTF-8.
  const std::string shown = tmp.path().string() + "/gone\xef\xbf\xbd\xef\xbf\xbd";
  const auto failed = posecat({raw_missing});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Error: failed to open XRA path " + shown +
                            "\n\nCaused by:\n    Could not resolve an XRA archive from " + shown +
                            ".\n");
}

TEST(CommandLinePaths, SymlinksAreFollowedToDirectoryOrFile) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "real");
  const auto archive = tmp.write("real/client.xra", catalog_archive(numbered_table(2)));
  // The target comes first and the link second. One link leads to a directory and the other to a
  // single archive, and both must give the same listing.
  std::filesystem::create_directory_symlink(tmp / "real", tmp / "linked-dir");
  std::filesystem::create_symlink(archive, tmp / "linked.xra");
  const std::string expected =
      "loaded 2 soul emote tokens and 2 poses\n" + numbered_row(0) + numbered_row(1);

  for (const char* name : {"linked-dir", "linked.xra"}) {
    const auto result = posecat({(tmp / name).string()});
    EXPECT_EQ(result.status, 0) << name << result.err;
    EXPECT_EQ(result.out, expected) << name;
  }

  // A link to an empty directory mounts as a directory: the failure names
  // the link as the place the content came from.
  std::filesystem::create_directory(tmp / "empty");
  std::filesystem::create_directory_symlink(tmp / "empty", tmp / "linked-empty");
  const auto empty = posecat({(tmp / "linked-empty").string()});
  EXPECT_EQ(empty.status, 1);
  EXPECT_THAT(empty.err, HasSubstr("while reading client data from " +
                                   (tmp / "linked-empty").string() + ".\n"));
}

// Sets up b.xra with two namespaces, a.xra with one, and broken.xra, which cannot be opened. The
// tables in b and a differ in size, 1 and 2 tokens, so the listing reveals which archive answered.
class Logging : public ::testing::Test {
protected:
  void SetUp() override {
    // Two namespaces mount first, then the one-namespace archives by name.
    std::vector<quellmark_dat::XraWriteEntry> entries(2);
    entries[0].namespace_ = "zuz/portal";
    entries[0].file_id = quellmark_dat::kChatPoseTableFileId;
    entries[0].contents = *quellmark_dat::encode_chat_pose_table(numbered_table(1));
    // No contents are set for this entry; it gives b.xra its second namespace, which puts it ahead
    // of a.xra.
    entries[1].namespace_ = "zuz/extra";
    entries[1].file_id = 1;
    tmp_.write("b.xra", *quellmark_dat::build_xra_archive(std::move(entries)));
    tmp_.write("a.xra", catalog_archive(numbered_table(2)));
    tmp_.write("broken.xra", "garbage");
  }

  // The optional is passed on as it is, which keeps the case of no filter apart from an empty one.
  RunResult run_with(std::optional<std::string> filter) {
    RunOptions options;
    options.env.emplace_back("POSECAT_LOG", std::move(filter));
    return posecat({tmp_.path().string()}, options);
  }

  std::string path(const char* name) const { return (tmp_ / name).string(); }

  TempDir tmp_;
};

// getline drops the newline and yields no extra entry after a final one, so two terminated lines
// give two entries and empty text gives none. The line counts in the tests rely on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST_F(Logging, UnsetFilterShowsOnlyErrors) {
  // broken.xra fails to open here as well, but that is logged as a warning, below the level shown
  // by default.
  const auto result = run_with(std::nullopt);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // b.xra holds two namespaces, so its table answers.
  EXPECT_EQ(result.out, "loaded 1 soul emote tokens and 1 poses\n" + numbered_row(0));
}

TEST_F(Logging, InfoShowsWarningsThenMountsInOrder) {
  const auto result = run_with("info");
  EXPECT_EQ(result.status, 0);
  const auto lines = lines_of(result.err);
  ASSERT_EQ(lines.size(), 3u) << result.err;
  const std::string stamp = R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )";
  // The level is padded to five characters and followed by another space, so two spaces stand
  // between WARN or INFO and the logger name.
  const std::string target = " quellmark_content::repository\\] ";
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(stamp + "WARN " + target + "Could not open XRA archive .*broken\\.xra: .+")))
      << lines[0];
  // regex_match above must cover the whole line. Here only the start is a pattern, and the path is
  // compared as plain text, so its characters need no escaping.
  EXPECT_TRUE(std::regex_search(lines[1], std::regex("^" + stamp + "INFO " + target))) << lines[1];
  // The namespaces appear sorted: zuz/extra comes first although zuz/portal was the first entry
  // written.
  EXPECT_THAT(lines[1], HasSubstr("] Mounted content source " + path("b.xra") +
                                  " with namespaces [zuz/extra, zuz/portal]"));
  EXPECT_THAT(lines[2], HasSubstr(" INFO  quellmark_content::repository] Mounted content source " +
                                  path("a.xra") + " with namespaces [zuz/portal]"));
}

TEST_F(Logging, FilterDirectivesSelectLevelAndLogger) {
  // A bare level reaches this logger too, while name=level sets only the one it names. Where both
  // are given the named one decides, so error with a warn directive for the repository still shows
  // 1 warning. Info includes warnings, hence 1 and 2, and a directive for another logger leaves
  // this one without these lines.
  const struct {
    const char* filter;
    std::size_t warn_lines;
    std::size_t info_lines;
  } cases[] = {
      {"warn", 1, 0},
      {"quellmark_content::repository=info", 1, 2},
      {"error,quellmark_content::repository=warn", 1, 0},
      {"other::module=trace", 0, 0},
      {"error", 0, 0},
  };
  for (const auto& c : cases) {
    const auto result = run_with(c.filter);
    EXPECT_EQ(result.status, 0) << c.filter;
    std::size_t warn = 0;
    std::size_t info = 0;
    for (const auto& line : lines_of(result.err)) {
      // The comparison adds 1 for a matching line and 0 otherwise.
      warn += line.find(" WARN  quellmark_content::repository] ") != std::string::npos;
      info += line.find(" INFO  quellmark_content::repository] ") != std::string::npos;
    }
    EXPECT_EQ(warn, c.warn_lines) << c.filter << "\n" << result.err;
    EXPECT_EQ(info, c.info_lines) << c.filter << "\n" << result.err;
  }
}

} // namespace
} // namespace posecat_test
