// Whole runs against archives and directories built to hurt: sizes that
// invite huge allocations, offsets at the top of the 64-bit range, counts
// whose byte lengths wrap in 32 bits, and entries that are not files at all.
// Every run must end promptly, with its exact message and a small resident
// set.

#include "posecat_fixture.hpp"
#include "support/sanitizer.hpp"
#include "support/xra_bytes.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace posecat_test {
namespace {

using quellmark_dat::kChatPoseTableFileId;
using quellmark_dat::kChatPoseTableNamespace;

constexpr std::uint64_t kMax64 = UINT64_MAX;
constexpr std::uint8_t kCompressed = 0x01;

// Far below the gigabytes a trusted size or count would cost.
constexpr long kPeakRssLimitKib = 64 * 1024;

const std::string kLoadFailed = "Error: failed to load chat pose table for soul emote catalog\n";

RunResult run_posecat(const std::vector<std::string>& args, const char* log_filter = nullptr) {
  RunOptions options;
  options.timeout = std::chrono::seconds(20);
  if (log_filter != nullptr) options.env.emplace_back("POSECAT_LOG", log_filter);
  return posecat(args, options);
}

// The run ended by itself, not by a signal, within a bounded resident set.
void expect_contained(const RunResult& result, const std::string& what) {
  EXPECT_FALSE(result.timed_out) << what;
  EXPECT_EQ(result.signal, 0) << what;
  if (kShadowMemory) return; // the sanitizer's shadow memory dwarfs the limit
  EXPECT_GT(result.peak_rss_kib, 0) << what;
  EXPECT_LT(result.peak_rss_kib, kPeakRssLimitKib) << what;
}

std::string catalog_report_of_two() {
  return "loaded 2 soul emote tokens and 2 poses\n" + numbered_row(0) + numbered_row(1);
}

// One namespace "zuz/portal" holding only the chat pose table's record,
// whose fields come from `entry`; `payload`, when given, is stored right
// after the index and the record pointed at it.
ByteVec chat_pose_archive(quellmark_dat::XraEntry entry, const ByteVec* payload = nullptr) {
  const RawNamespaceRecord record{ns_field(kChatPoseTableNamespace), 0, 1};
  XraAssembly a = XraAssembly::standard(encode_namespace_block({&record, 1}), {entry});
  if (payload != nullptr) a.add_payload(0, *payload);
  return a.bytes();
}

std::string single_cause(const std::string& cause) {
  return kLoadFailed + "\nCaused by:\n    " + cause + "\n";
}

// ---------------------------------------------------------------------------
// A compressed chat pose table that declares the largest size there is.

ByteVec le64(std::uint64_t value) {
  ByteVec out;
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

// A single-segment frame whose header claims `content_size` bytes but whose
// one raw block holds a single byte.
ByteVec frame_claiming(std::uint64_t content_size) {
  ByteVec frame = {0x28, 0xB5, 0x2F, 0xFD, 0xE0}; // magic; 8-byte size, single segment
  const ByteVec size = le64(content_size);
  frame.insert(frame.end(), size.begin(), size.end());
  frame.insert(frame.end(), {0x09, 0x00, 0x00, 'x'}); // last raw block of 1 byte
  return frame;
}

// Whether this system grants an untouched block of `size` bytes, as it would
// to the reader's output buffer (same overcommit policy and limits).
bool can_promise(std::size_t size) {
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  ::munmap(block, size);
  return true;
}

TEST(HostileInput, HugeDeclaredSizeCostsOnlyWhatTheFramesProduce) {
  const ByteVec zeros(256 * 1024, 0);
  const ByteVec full = zstd_frame(zeros, 19);
  const ByteVec truncated(full.begin(), full.end() - 1);
  const std::string mismatch =
      "Corruption detected: Decompressed size mismatch for 0x0E000007: expected 4294967295, got ";
  const std::string unrecoverable = "Failed to recover compressed file 0E000007";
  const struct {
    const char* name;
    ByteVec payload;
    std::string cause;
  } cases[] = {
      {"frame with its size", full, mismatch + "262144"},
      {"frame without its size", zstd_frame_without_size(zeros, 19), mismatch + "262144"},
      {"two frames", zstd_frames(std::vector<ByteVec>{zeros, zeros}, 19), mismatch + "524288"},
      {"truncated frame", truncated, unrecoverable},
      {"frame claiming 1 TiB", frame_claiming(std::uint64_t{1} << 40), unrecoverable},
      {"frame claiming the declared size", frame_claiming(UINT32_MAX), unrecoverable},
      {"not zstd data", ByteVec(20, 'A'), unrecoverable},
  };
  // A system that refuses to promise the 4 GiB output buffer gets this
  // instead, whatever the frames hold; which of the two is right is decided
  // here, before the runs.
  const std::string no_memory = kLoadFailed +
                                "\nCaused by:\n"
                                "    0: IO error: Cannot allocate memory (os error 12)\n"
                                "    1: Cannot allocate memory (os error 12)\n";
  const bool promised = can_promise(UINT32_MAX);
  for (const auto& c : cases) {
    ASSERT_LE(c.payload.size(), 64u) << c.name; // a few bytes ask for 4 GiB
    TempDir tmp;
    const auto archive = tmp.write(
        "bomb.xra", chat_pose_archive(raw_entry(kChatPoseTableNamespace, kChatPoseTableFileId, 0,
                                                UINT32_MAX, 0, kCompressed),
                                      &c.payload));
    const auto result = run_posecat({archive.string()});
    expect_contained(result, c.name);
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, promised ? single_cause(c.cause) : no_memory) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Entry offsets at the top of the 64-bit range.

TEST(HostileInput, EntryOffsetsNearTheTopOfTheRangeAreRefused) {
  const struct {
    std::uint64_t offset;
    std::uint32_t comp_size;
    std::string cause;
  } cases[] = {
      {kMax64 - 15, 32,
       "Corruption detected: Entry offset overflow for 0x0E000007: offset 18446744073709551600 + "
       "comp_size 32"},
      {kMax64, 1,
       "Corruption detected: Entry offset overflow for 0x0E000007: offset 18446744073709551615 + "
       "comp_size 1"},
      {kMax64 - 32, 32,
       "Corruption detected: Entry range out of bounds for 0x0E000007: offset "
       "18446744073709551583 + comp_size 32 > file_len 128"},
      // Past what a positional read can address, with nothing to read.
      {std::uint64_t{1} << 63, 0,
       "Corruption detected: Entry range out of bounds for 0x0E000007: offset "
       "9223372036854775808 + comp_size 0 > file_len 128"},
      {kMax64, UINT32_MAX,
       "Corruption detected: Entry offset overflow for 0x0E000007: offset 18446744073709551615 + "
       "comp_size 4294967295"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const auto archive = tmp.write(
        "client.xra", chat_pose_archive(raw_entry(kChatPoseTableNamespace, kChatPoseTableFileId,
                                                  c.offset, 16, c.comp_size, kCompressed)));
    ASSERT_EQ(std::filesystem::file_size(archive), 128u);
    const auto result = run_posecat({tmp.path().string()});
    expect_contained(result, c.cause);
    EXPECT_EQ(result.status, 1) << c.cause;
    EXPECT_EQ(result.out, "") << c.cause;
    EXPECT_EQ(result.err, single_cause(c.cause));
  }
}

// ---------------------------------------------------------------------------
// Headers and metadata whose sizes overflow, or would if computed narrowly.

struct OpenCase {
  const char* name;
  ByteVec archive;
  std::string error; // the open error's text
};

// A bare 24-byte header.
ByteVec header_only(std::uint32_t entry_count, std::uint64_t index_offset,
                    std::uint32_t metadata_size) {
  RawHeader header;
  header.entry_count = entry_count;
  header.index_offset = index_offset;
  header.metadata_size = metadata_size;
  return encode_header(header);
}

// `count` namespace records claimed, one record present.
ByteVec metadata_claiming(std::uint32_t count) {
  const RawNamespaceRecord record{ns_field(kChatPoseTableNamespace), 0, 0};
  XraAssembly a = XraAssembly::standard(encode_namespace_block({&record, 1}, count), {});
  return a.bytes();
}

std::vector<OpenCase> unopenable_archives() {
  std::vector<OpenCase> cases;
  cases.push_back({"index offset at the top", header_only(1, kMax64, 0),
                   "Corruption detected: XRA index range overflow"});
  cases.push_back({"index ending exactly at 2^64", header_only(1, kMax64 - 59, 0),
                   "Corruption detected: XRA index range overflow"});
  cases.push_back({"index ending just below 2^64", header_only(1, kMax64 - 60, 0),
                   "Corruption detected: XRA index extends beyond file size "
                   "(18446744073709551615 > 24)"});
  cases.push_back({"entry count one past the index size limit", header_only(71582789, 24, 0),
                   "Corruption detected: XRA index size overflow"});
  cases.push_back({"entry count at the index size limit", header_only(71582788, 24, 0),
                   "Corruption detected: XRA index extends beyond file size (4294967304 > 24)"});
  cases.push_back({"metadata claiming 2^32 - 1 namespaces", metadata_claiming(UINT32_MAX),
                   "Corruption detected: XRA metadata size mismatch: header says 44, metadata "
                   "contents require 171798691804"});
  // 4 + 40 x 536870913 is 44 modulo 2^32: a narrow product would match the
  // block and go on to reserve half a billion spans.
  cases.push_back({"metadata count whose length wraps to the block size",
                   metadata_claiming(536870913),
                   "Corruption detected: XRA metadata size mismatch: header says 44, metadata "
                   "contents require 21474836524"});
  cases.push_back({"metadata size at the top", header_only(0, 24, UINT32_MAX),
                   "Corruption detected: XRA metadata offset underflow"});
  return cases;
}

TEST(HostileInput, UnopenableArchiveNamedDirectlyFailsWithItsOpenError) {
  for (const auto& c : unopenable_archives()) {
    TempDir tmp;
    const std::string path = tmp.write("bad.xra", c.archive).string();
    const auto result = run_posecat({path});
    expect_contained(result, c.name);
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, "Error: failed to open XRA path " + path +
                              "\n\nCaused by:\n    Could not open XRA archive " + path + ": " +
                              c.error + "\n")
        << c.name;
  }
}

// The record's text without its time stamp, which is the only part that
// varies between runs.
std::vector<std::string> log_records(const std::string& err) {
  static const std::regex stamp(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )");
  std::vector<std::string> records;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    records.push_back(std::regex_replace(line, stamp, "["));
  std::sort(records.begin(), records.end());
  return records;
}

std::string warning(const std::string& path, const std::string& error) {
  return "[WARN  quellmark_content::repository] Could not open XRA archive " + path + ": " + error;
}

TEST(HostileInput, UnopenableArchiveInADirectoryIsSkippedWithAWarning) {
  for (const auto& c : unopenable_archives()) {
    TempDir tmp;
    tmp.write("good.xra", catalog_archive(numbered_table(2)));
    const std::string bad = tmp.write("bad.xra", c.archive).string();
    const auto result = run_posecat({tmp.path().string()}, "warn");
    expect_contained(result, c.name);
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_EQ(result.out, catalog_report_of_two()) << c.name;
    EXPECT_EQ(log_records(result.err), std::vector<std::string>{warning(bad, c.error)}) << c.name;
  }
}

// ---------------------------------------------------------------------------
// A metadata block of 2 GiB declared by a file that holds almost nothing:
// the sparse file reads as zeros, and memory must follow the records that
// prove valid, not the declared size.

constexpr std::uint32_t kHugeCount = 53687091; // 4 + 40 x this is just below 2 GiB
constexpr std::uint32_t kHugeBlock = 4 + 40 * kHugeCount;

// Header, then the block's count and `records` at its start; the rest of the
// block is a hole.
std::filesystem::path sparse_archive(TempDir& tmp, std::uint32_t count,
                                     const std::vector<RawNamespaceRecord>& records) {
  RawHeader header;
  header.metadata_size = kHugeBlock;
  header.index_offset = 24 + std::uint64_t{kHugeBlock};
  ByteVec head = encode_header(header);
  const ByteVec block = encode_namespace_block(records, count);
  head.insert(head.end(), block.begin(), block.end());
  const auto path = tmp.write("huge.xra", head);
  std::filesystem::resize_file(path, header.index_offset);
  return path;
}

TEST(HostileInput, HugeDeclaredMetadataBlockCostsOnlyItsValidRecords) {
  // Enough valid records to fill the first piece read, so that the failure
  // lies in a later one.
  std::vector<RawNamespaceRecord> valid;
  for (std::uint32_t k = 0; k < 2000; ++k) {
    char label[16];
    std::snprintf(label, sizeof label, "ns%06u", k);
    valid.push_back({ns_field(label), 0, 0});
  }
  const struct {
    const char* name;
    std::uint32_t count;
    std::vector<RawNamespaceRecord> records;
    std::string error;
  } cases[] = {
      {"count that does not match",
       7,
       {},
       "Corruption detected: XRA metadata size mismatch: header says 2147483644, metadata "
       "contents require 284"},
      {"first record empty", kHugeCount, {}, "Invalid namespace: namespace label cannot be empty"},
      {"2000 valid records, then a hole", kHugeCount, valid,
       "Invalid namespace: namespace label cannot be empty"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const std::string path = sparse_archive(tmp, c.count, c.records).string();
    const auto result = run_posecat({path});
    EXPECT_FALSE(result.timed_out) << c.name;
    EXPECT_EQ(result.signal, 0) << c.name;
    if (!kShadowMemory) {
      EXPECT_GT(result.peak_rss_kib, 0) << c.name;
      EXPECT_LT(result.peak_rss_kib, 32 * 1024) << c.name;
    }
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, "Error: failed to open XRA path " + path +
                              "\n\nCaused by:\n    Could not open XRA archive " + path + ": " +
                              c.error + "\n")
        << c.name;
  }
}

// ---------------------------------------------------------------------------
// Directory entries that are not regular files.

void make_fifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo " + path.string() + ": " + std::strerror(errno));
  }
}

TEST(HostileInput, EntriesThatAreNotFilesAreSkippedWithoutStalling) {
  TempDir tmp;
  tmp.write("good.xra", catalog_archive(numbered_table(2)));
  std::filesystem::create_directory(tmp / "x.xra");
  // Nothing ever writes to it: a blocking open or read would wait forever.
  make_fifo(tmp / "p.xra");
  std::filesystem::create_symlink(tmp / "missing", tmp / "d.xra");
  std::filesystem::create_symlink("l.xra", tmp / "l.xra");
  std::filesystem::create_symlink("/dev/zero", tmp / "z.xra");

  const auto result = run_posecat({tmp.path().string()}, "warn");
  expect_contained(result, "directory of non-files");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, catalog_report_of_two());
  const auto path = [&](const char* name) { return (tmp / name).string(); };
  std::vector<std::string> expected = {
      warning(path("x.xra"), "IO error: Is a directory (os error 21)"),
      warning(path("p.xra"), "IO error: Illegal seek (os error 29)"),
      warning(path("d.xra"), "Failed to open file at " + path("d.xra") +
                                 ": No such file or directory (os error 2)"),
      warning(path("l.xra"), "Failed to open file at " + path("l.xra") +
                                 ": Too many levels of symbolic links (os error 40)"),
      warning(path("z.xra"), "Invalid magic for format: XRA"),
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(log_records(result.err), expected);
}

TEST(HostileInput, FifoNamedAsThePathFailsPromptly) {
  TempDir tmp;
  const std::string fifo = (tmp / "p.xra").string();
  make_fifo(fifo);
  // Named with its extension, and found as the candidate of a bare name.
  for (const std::string& arg : {fifo, (tmp / "p").string()}) {
    const auto result = run_posecat({arg});
    expect_contained(result, arg);
    EXPECT_EQ(result.status, 1) << arg;
    EXPECT_EQ(result.out, "") << arg;
    EXPECT_EQ(result.err, "Error: failed to open XRA path " + arg +
                              "\n\nCaused by:\n    Could not open XRA archive " + fifo +
                              ": IO error: Illegal seek (os error 29)\n")
        << arg;
  }
}

TEST(HostileInput, TenThousandOtherFilesAroundOneArchive) {
  TempDir tmp;
  for (int i = 0; i < 10000; ++i) {
    const std::string name = "n" + std::to_string(100000 + i).substr(1) + ".txt";
    const int fd = ::open((tmp / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
    ::close(fd);
  }
  const std::string archive = tmp.write("content.xra", catalog_archive(numbered_table(2))).string();

  const auto result = run_posecat({tmp.path().string()}, "info");
  expect_contained(result, "wide directory");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, catalog_report_of_two());
  EXPECT_EQ(log_records(result.err),
            std::vector<std::string>{"[INFO  quellmark_content::repository] Mounted content "
                                     "source " +
                                     archive + " with namespaces [zuz/portal]"});
}

} // namespace
} // namespace posecat_test
