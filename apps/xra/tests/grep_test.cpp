// xra grep searches the decompressed contents of the entries a stack
// serves: which copies it reads, lines found across the pieces an entry is
// read in, UTF-16LE text, binary entries, terminal escapes, JSON records
// and the exit status that tells a match, none and trouble apart.

#include "content_fixture.hpp"
#include "support/failing_reads.hpp"

#include "quellmark_dat/archive.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace xra_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Pieces an entry is read in, and the longest line held whole.
constexpr std::size_t kPiece = std::size_t{256} << 10;

std::string utf16le(std::string_view ascii) {
  std::string out;
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// a.xra mounts first: its copy of zuz/x:1 serves; b.xra's is shadowed.
struct Stack {
  posecat_test::TempDir dir;
  std::string a, b;
  Stack() {
    a = write_archive(dir, "a.xra",
                      {entry("zuz/x", 1, "alpha\nthe needle is new\n", true),
                       entry("zuz/x", 2, "no match here\n"),
                       entry("zuz/y", 3, "needle in y\n", false, false, 7)})
            .string();
    b = write_archive(dir, "b.xra",
                      {entry("zuz/x", 1, "old needle\n"), entry("zuz/x", 4, "Needles\n", true)})
            .string();
  }
  std::string path() const { return dir.path().string(); }
};

TEST(Grep, SearchesTheServedCopyOrEveryCopyMarked) {
  Stack s;
  const auto served = xra({"grep", "needle", s.path()});
  EXPECT_EQ(served.status, 0) << served.err;
  EXPECT_EQ(served.out, "zuz/x:0x00000001 " + s.a + ":6: the needle is new\n" +
                            "zuz/y:0x00000003 " + s.a + ":0: needle in y\n");
  EXPECT_EQ(served.err, "");

  const auto all = xra({"grep", "--all-copies", "needle", s.path()});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, "zuz/x:0x00000001 " + s.a + ":6: the needle is new\n" +
                         "zuz/x:0x00000001 (shadowed) " + s.b + ":0: old needle\n" +
                         "zuz/y:0x00000003 " + s.a + ":0: needle in y\n");
}

TEST(Grep, OptionsNarrowAndShapeTheOutput) {
  Stack s;
  const std::string a = s.a, b = s.b;
  const struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{"-i", "NEEDLE"},
       "zuz/x:0x00000001 " + a + ":6: the needle is new\nzuz/x:0x00000004 " + b +
           ":0: Needles\nzuz/y:0x00000003 " + a + ":0: needle in y\n",
       0},
      {{"-i", "-w", "needle"},
       "zuz/x:0x00000001 " + a + ":6: the needle is new\nzuz/y:0x00000003 " + a +
           ":0: needle in y\n",
       0},
      {{"--namespace", "zuz/y", "needle"}, "zuz/y:0x00000003 " + a + ":0: needle in y\n", 0},
      {{"--namespace", "zuz/q", "--namespace", "zuz/y", "needle"},
       "zuz/y:0x00000003 " + a + ":0: needle in y\n",
       0},
      {{"--type", "7", "e"}, "zuz/y:0x00000003 " + a + ":0: needle in y\n", 0},
      {{"--type", "0x8", "e"}, "", 1},
      {{"-l", "--all-copies", "needle"}, "zuz/x:0x00000001\nzuz/y:0x00000003\n", 0},
      {{"-c", "-i", "e"},
       "zuz/x:0x00000001 " + a + ":1\nzuz/x:0x00000002 " + a + ":1\nzuz/x:0x00000004 " + b +
           ":1\nzuz/y:0x00000003 " + a + ":1\n",
       0},
      {{"-q", "needle"}, "", 0},
      {{"-q", "absent"}, "", 1},
      {{"absent"}, "", 1},
      // Fixed bytes: the metacharacters are plain.
      {{"-F", "ne.dle"}, "", 1},
      {{"ne.dle"},
       "zuz/x:0x00000001 " + a + ":6: the needle is new\nzuz/y:0x00000003 " + a +
           ":0: needle in y\n",
       0},
      // `^` and `$` hold at line ends, not only at the entry's ends.
      {{"^the.*new$"}, "zuz/x:0x00000001 " + a + ":6: the needle is new\n", 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"grep"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(s.path());
    const auto run = xra(args);
    EXPECT_EQ(run.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args) << run.err;
  }
}

// Entries larger than a piece, stored and compressed: a match whose line
// crosses a piece boundary, and one inside a line too long to hold whole.
TEST(Grep, FindsMatchesAcrossPieceBoundaries) {
  posecat_test::TempDir dir;
  std::string lines(kPiece - 10, 'x');
  lines += "\nab needle across\n"; // the line starts 9 bytes before the boundary
  lines += std::string(kPiece, 'y') + "\n";
  const std::size_t line_offset = kPiece - 9;

  // One line of 3 pieces; the needle straddles the second boundary.
  std::string long_line(3 * kPiece, 'z');
  const std::size_t needle_at = 2 * kPiece - 3;
  long_line.replace(needle_at, 6, "needle");

  for (const bool compress : {false, true}) {
    const auto archive =
        write_archive(dir, compress ? "c.xra" : "s.xra",
                      {entry("zuz/x", 1, lines, compress), entry("zuz/x", 2, long_line, compress)});
    for (const std::string threads : {"1", "2"}) {
      const auto run = xra({"grep", "--threads", threads, "-c", "needle", archive.string()});
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, "zuz/x:0x00000001 " + archive.string() + ":1\nzuz/x:0x00000002 " +
                             archive.string() + ":1\n");
    }
    const auto json = xra({"grep", "--json", "needle", archive.string()});
    ASSERT_EQ(json.status, 0) << json.err;
    std::vector<nlohmann::json> records;
    std::istringstream in(json.out);
    for (std::string line; std::getline(in, line);)
      records.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(records.size(), 2u) << json.out;
    EXPECT_EQ(records[0]["offset"], line_offset);
    EXPECT_EQ(records[0]["line"], "ab needle across");
    // Of a line too long to hold, the part held is shown, from its offset.
    const std::uint64_t shown_from = records[1]["offset"];
    const std::string shown = records[1]["line"];
    EXPECT_LE(shown_from, needle_at);
    EXPECT_EQ(shown.substr(needle_at - shown_from, 6), "needle");
  }
}

// A match that runs on past a line feed belongs to no line: the lines
// found are those that match alone, wherever the pieces are cut.
TEST(Grep, AMatchNeverTakesInALineFeed) {
  posecat_test::TempDir dir;
  // The second "b\nc" straddles the first piece boundary.
  const std::string text = "ab\ncd\n" + std::string(kPiece - 7, 'e') + "b\nc\n";
  const auto archive = write_archive(dir, "a.xra", {entry("zuz/x", 1, text, true)}).string();
  const std::string key = "zuz/x:0x00000001 " + archive;
  const struct {
    std::string pattern;
    std::string out;
    int status;
  } cases[] = {
      {"b\\nc", "", 1},
      {"b[^x]*c", "", 1},
      {"b\\s+c", "", 1},
      {"[^x]*d", key + ":3: cd\n", 0},
      {"^c", key + ":3: cd\n" + key + ":" + std::to_string(kPiece + 1) + ": c\n", 0},
  };
  for (const auto& c : cases) {
    const auto run = xra({"grep", c.pattern, archive});
    EXPECT_EQ(run.out, c.out) << c.pattern;
    EXPECT_EQ(run.status, c.status) << c.pattern << run.err;
  }
}

TEST(Grep, FindsUtf16LeTextWhenAsked) {
  posecat_test::TempDir dir;
  // Odd start: a byte before the text shifts nothing, units count from the
  // entry's start. A surrogate pair (U+1F600) decodes to four bytes.
  const std::string text =
      utf16le("head\n") + std::string("\x3D\xD8\x00\xDE", 4) + utf16le(" Soul Portal\nend\n");
  const auto archive =
      write_archive(dir, "a.xra", {entry("zuz/x", 1, text, true), entry("zuz/x", 2, "Portal\n")});
  const std::string path = archive.string();

  const auto plain = xra({"grep", "Portal", path});
  EXPECT_EQ(plain.out, "zuz/x:0x00000002 " + path + ":0: Portal\n");

  const auto wide = xra({"grep", "--text-encoding", "utf-16le", "Soul Portal$", path});
  EXPECT_EQ(wide.status, 0) << wide.err;
  EXPECT_EQ(wide.out, "zuz/x:0x00000001 " + path + ":10: \xF0\x9F\x98\x80 Soul Portal\n");

  const auto fixed = xra({"grep", "--text-encoding", "utf-16le", "-F", "-i", "portal", path});
  EXPECT_EQ(fixed.out, "zuz/x:0x00000001 " + path + ":10: \xF0\x9F\x98\x80 Soul Portal\n" +
                           "zuz/x:0x00000002 " + path + ":0: Portal\n");
}

TEST(Grep, BinaryEntriesReportACountInsteadOfLines) {
  posecat_test::TempDir dir;
  const auto archive =
      write_archive(dir, "a.xra",
                    {entry("zuz/x", 1, std::string("\x01\x00key=needle\nneedle\n\x00x", 20)),
                     entry("zuz/x", 2, std::string("\x00\x00no", 4), true)});
  const std::string path = archive.string();
  const auto run = xra({"grep", "needle", path});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "zuz/x:0x00000001 " + path + ": binary entry matches (2)\n");

  const auto json = xra({"grep", "--json", "needle", path});
  std::istringstream in(json.out);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  const auto record = nlohmann::json::parse(line);
  EXPECT_EQ(record["binary"], true);
  EXPECT_TRUE(record["line"].is_null());
  EXPECT_EQ(record["offset"], 0);
}

TEST(Grep, EscapesArchiveTextOnATerminalOnly) {
  posecat_test::TempDir dir;
  const std::string hostile = "title \x1B]0;owned\x07 \xE2\x80\xAE rtl needle";
  const auto archive = write_archive(dir, "a.xra", {entry("zuz/x", 1, hostile + "\n")});
  const std::vector<std::string> args{"grep", "needle", archive.string()};

  const auto terminal = run_with_terminal(XRA_EXE, args, true);
  EXPECT_EQ(terminal.status, 0) << terminal.err;
  EXPECT_THAT(terminal.out, HasSubstr(":0: title \\x1B]0;owned\\x07 \\u202E rtl needle"));
  EXPECT_THAT(terminal.out, Not(HasSubstr("\x1B")));

  const auto piped = run_with_terminal(XRA_EXE, args, false);
  EXPECT_EQ(piped.out, "zuz/x:0x00000001 " + archive.string() + ":0: " + hostile + "\n");
}

TEST(Grep, JsonRecordsUseTheListingsFieldNames) {
  Stack s;
  const auto run = xra({"grep", "--json", "--all-copies", "needle", s.path()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<nlohmann::json> records;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);)
    records.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(records.size(), 3u) << run.out;
  EXPECT_EQ(records[0], nlohmann::json::parse(R"({"namespace": "zuz/x", "file_id": "0x00000001",
      "archive": ")" + s.a + R"(", "serves": true, "offset": 6, "encoding": "bytes",
      "binary": false, "line": "the needle is new"})"));
  EXPECT_EQ(records[1]["archive"], s.b);
  EXPECT_EQ(records[1]["serves"], false);
  EXPECT_EQ(records[2]["namespace"], "zuz/y");
  EXPECT_EQ(records[2]["file_id"], "0x00000003");
}

TEST(Grep, ABadPatternIsTroubleNamingItsPositionOrLimit) {
  Stack s;
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"ab(c"}, "Error: invalid pattern at byte 2: Missing close parenthesis for group started\n"},
      {{"-w", "a**"}, "Error: invalid pattern at byte 2: Invalid repeat\n"},
      {{std::string(16001, 'a')},
       "Error: pattern too large: 16001 bytes, the limit is 16000 bytes\n"},
      // Escaped, 4000 spaces take 16000 bytes; -w's boundaries go over.
      {{"-F", "-w", std::string(4000, ' ')},
       "Error: pattern too large: 16008 bytes as the engine reads it, the limit is 16000 bytes\n"},
      // Refused before compiling, which would take the engine many seconds.
      {{"(?:a[^\\n]{1,10000}a|b[^\\n]{1,10000}b|c[^\\n]{1,10000}c|d[^\\n]{1,10000}d)"},
       "Error: pattern too costly: its repeats, classes and alternatives count 160024, the limit "
       "is 1000\n"},
      {{"x{99999999999}{99999999999}"},
       "Error: pattern too costly: its repeats, classes and alternatives count "
       "18446744073709551615, the limit is 1000\n"},
      {{"needle|" + std::string(1200, 'x')},
       "Error: pattern too costly: its matches vary in length by up to 1194 bytes, the limit is "
       "1000\n"},
      // -w's boundaries go round a pattern that is whole on its own.
      {{"-w", "a)("}, "Error: invalid pattern at byte 1: Unmatched parentheses\n"},
      {{"-w", "a)|(?:needle"}, "Error: invalid pattern at byte 1: Unmatched parentheses\n"},
      // The engine names no place for these; the pattern's own reading does.
      {{"(a)\\1"}, "Error: invalid pattern at byte 3: Back-references are unsupported\n"},
      {{"-w", "ne(?=e)"},
       "Error: invalid pattern at byte 2: Zero-width assertions are not "
       "supported\n"},
      {{"a\\Z."}, "Error: invalid pattern: Embedded end anchors not supported\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"grep"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(s.path());
    const auto run = xra(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

// --max-pattern-cost raises the bound on purpose, or lowers it; its value is
// a whole number from 1 up.
TEST(Grep, MaxPatternCostMovesTheBound) {
  Stack s;
  const std::string costly = "ne{1,1001}dle";
  const auto refused = xra({"grep", costly, s.path()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "Error: pattern too costly: its repeats, classes and alternatives count "
                         "1001, the limit is 1000\n");
  const auto raised = xra({"grep", "--max-pattern-cost", "1001", costly, s.path()});
  EXPECT_EQ(raised.status, 0) << raised.err;
  EXPECT_EQ(raised.out, "zuz/x:0x00000001 " + s.a + ":6: the needle is new\n" +
                            "zuz/y:0x00000003 " + s.a + ":0: needle in y\n");
  const auto lowered = xra({"grep", "--max-pattern-cost", "+9", "[a-z]{10}", s.path()});
  EXPECT_EQ(lowered.status, 2);
  EXPECT_EQ(lowered.err, "Error: pattern too costly: its repeats, classes and alternatives count "
                         "10, the limit is 9\n");
  for (const std::string bad : {"0", "-1", "1e3", " 5", "18446744073709551616", ""}) {
    const auto run = xra({"grep", "--max-pattern-cost", bad, "needle", s.path()});
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_THAT(run.err, HasSubstr("expected a decimal integer from 1 to 18446744073709551615"))
        << bad;
  }
  const auto largest =
      xra({"grep", "--max-pattern-cost", "18446744073709551615", "needle", s.path()});
  EXPECT_EQ(largest.status, 0) << largest.err;
}

// A corrupt entry is trouble, named with its key and archive; the other
// entries are still searched and their matches printed.
TEST(Grep, ACorruptEntryIsTroubleNotNoMatch) {
  posecat_test::TempDir dir;
  const auto sound = write_archive(
      dir, "a.xra",
      {entry("zuz/x", 1, std::string(4000, 'q'), true), entry("zuz/x", 2, "needle\n")});
  auto reader = quellmark_dat::XraReader::open(sound);
  ASSERT_TRUE(reader.has_value());
  auto first = reader->find_entry_in_namespace("zuz/x", 1);
  ASSERT_TRUE(first.has_value());
  // The zstd frame's magic number, spoilt.
  auto bytes = read_bytes(sound);
  bytes[static_cast<std::size_t>(first->offset)] ^= 0xFF;
  const auto archive = dir.write("bad.xra", bytes);
  for (const std::string pattern : {"needle", "absent"}) {
    const auto run = xra({"grep", pattern, archive.string()});
    EXPECT_EQ(run.status, 2) << pattern;
    EXPECT_THAT(run.err, HasSubstr("Error: failed to search zuz/x:0x00000001 in XRA archive " +
                                   archive.string()));
    EXPECT_EQ(run.out,
              pattern == "needle" ? "zuz/x:0x00000002 " + archive.string() + ":0: needle\n" : "");
  }
}

TEST(Grep, AReadErrorIsTroubleNamingKeyAndArchive) {
  if (!posecat_test::can_inject_read_errors()) GTEST_SKIP() << "strace cannot trace here";
  posecat_test::TempDir dir;
  const auto archive = write_archive(dir, "a.xra", {entry("zuz/x", 1, "needle\n")});
  const std::vector<std::string> args{"grep", "--threads", "1", "needle", archive.string()};

  const auto sound = posecat_test::run_with_failing_reads(archive, 1000, XRA_EXE, args);
  EXPECT_EQ(sound.status, 0) << sound.err;

  // The opening reads and the index block succeed; the entry's read fails.
  const auto failed = posecat_test::run_with_failing_reads(
      archive, posecat_test::kArchiveOpeningReads + 1, XRA_EXE, args);
  EXPECT_EQ(failed.status, 2);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "Error: failed to search zuz/x:0x00000001 in XRA archive " +
                            archive.string() +
                            "\n\nCaused by:\n"
                            "    Input/output error (os error 5)\n");
}

// Workers beyond the cores only take turns: --threads asks for at most one
// per core. Threads started are counted by tracing the calls that start
// them (the sanitizer's leak check may start one more at exit).
TEST(Grep, ThreadsAreCappedAtTheCores) {
  if (!posecat_test::can_inject_read_errors()) GTEST_SKIP() << "strace cannot trace here";
  posecat_test::TempDir dir;
  std::vector<quellmark_dat::XraWriteEntry> entries;
  for (std::uint32_t id = 0; id < 64; ++id)
    entries.push_back(entry("zuz/x", id, "hit\n"));
  const auto archive = write_archive(dir, "a.xra", std::move(entries));
  const auto trace = dir / "trace";
  // LeakSanitizer cannot run under ptrace.
  posecat_test::RunOptions options;
  options.env = {{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}};
  const auto run = posecat_test::run_process("/usr/bin/strace",
                                             {"-f", "-qq", "-o", trace.string(), "-e",
                                              "trace=clone,clone3", XRA_EXE, "grep", "-c",
                                              "--threads", "256", "hit", archive.string()},
                                             options);
  EXPECT_EQ(run.status, 0) << run.err;
  std::ifstream lines(trace);
  std::size_t started = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("clone") != std::string::npos && line.find("= -1") == std::string::npos) {
      ++started;
    }
  }
  EXPECT_LE(started, std::thread::hardware_concurrency() + 1);
}

// Entries are searched in parallel; the output keeps the keys' order.
TEST(Grep, ParallelSearchKeepsKeyOrder) {
  posecat_test::TempDir dir;
  std::vector<quellmark_dat::XraWriteEntry> entries;
  for (std::uint32_t id = 0; id < 300; ++id) {
    // Large and small entries mixed, so workers finish out of order.
    const std::string body = id % 7 == 0 ? std::string(300000, 'p') + "\nhit\n" : "hit\n";
    entries.push_back(entry("zuz/x", id, body, id % 2 == 0));
  }
  const auto archive = write_archive(dir, "a.xra", std::move(entries));
  const auto one = xra({"grep", "--threads", "1", "hit", archive.string()});
  const auto two = xra({"grep", "--threads", "2", "hit", archive.string()});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 300);
  EXPECT_EQ(one.out, two.out);
}

} // namespace
} // namespace xra_test
