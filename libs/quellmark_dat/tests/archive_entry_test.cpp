/*
 * Exercises reading from archives held in memory: finding an index record by namespace and id,
 * fetching and decompressing its contents, and reporting errors. Test images come from the archive
 * writer when well-formed input is enough, or are assembled field by field when a header value
 * must disagree with the payload. Images are then opened through a plain memory source or through
 * a scripted one that logs reads and can inject failures. The log lets tests state cost as well as
 * results, such as one index record plus one payload per fetch. Helpers turn results into strings,
 * so contents and error texts can be compared alike.
 */
#include "decompress.hpp"
#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/xra_writer.hpp"
#include "support/xra_bytes.hpp"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Set under AddressSanitizer so that the peak-memory check near the end is skipped: shadow memory
// and delayed frees raise the resident size regardless of what the reader allocates.
#define POSECAT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in a nested #if because a preprocessor lacking __has_feature could not
// parse the call, even behind a defined() check on the same line.
#define POSECAT_ASAN 1
#endif
#endif

namespace quellmark_dat {
namespace {

using posecat_test::archive_with_ids;
using posecat_test::ByteVec;
using posecat_test::encode_namespace_block;
using posecat_test::ns_field;
using posecat_test::raw_entry;
using posecat_test::RawNamespaceRecord;
using posecat_test::ScriptedSource;
using posecat_test::to_bytes;
using posecat_test::XraAssembly;

constexpr std::string_view kNs = "zuz/portal";

// Throws instead of using ASSERT_*, which needs a function returning void; the test framework
// reports the exception as a failure of the running test.
XraReader open_or_die(ByteVec bytes) {
  auto reader =
      XraReader::from_source(std::make_unique<posecat_test::MemorySource>(std::move(bytes)));
  if (!reader) throw std::runtime_error("cannot open: " + reader.error().to_string());
  return std::move(*reader);
}

// Opens through a counting source; counts are reset after opening.
std::pair<XraReader, std::shared_ptr<ScriptedSource::Counts>>
open_counted(ByteVec bytes, ScriptedSource::ReadFault fault = nullptr) {
  auto source = std::make_unique<ScriptedSource>(std::move(bytes));
  auto counts = source->counts();
  // Ownership of the source passes to the reader on the next line, so this raw pointer is what
  // still allows the fault to be installed. Moving the unique_ptr leaves the object at the same
  // address.
  ScriptedSource* raw = source.get();
  auto reader = XraReader::from_source(std::move(source));
  if (!reader) throw std::runtime_error("cannot open: " + reader.error().to_string());
  // Installed only after opening has succeeded, so the reads made while opening cannot trip the
  // fault and callers see it on their own lookups alone.
  raw->read_fault = std::move(fault);
  *counts = {};
  // The counts are shared, so the log that the caller holds is the one the source inside the
  // reader keeps updating.
  return {std::move(*reader), counts};
}

// Folds success and failure into one string, with failures prefixed by "error: ", so one EXPECT_EQ
// covers both outcomes.
std::string contents_of(const XraReader& reader, std::string_view ns, std::uint32_t id) {
  auto bytes = reader.get_file_by_key({ns, id});
  if (!bytes) return "error: " + bytes.error().to_string();
  return std::string(bytes->view());
}

// Reads the id that archive_with_ids stores as an entry's contents, which proves that the right
// payload was fetched and not just some record. The buffer must hold at least 4 bytes; memcpy
// avoids relying on its alignment.
std::uint32_t id_in(const Bytes& bytes) {
  std::uint32_t id = 0;
  std::memcpy(&id, bytes.data(), 4);
  return id;
}

TEST(XraLookupTest, FindsPresentIdsAndNotOthers) {
  const std::uint32_t ids[] = {1, 5, 9};
  const XraReader reader = open_or_die(archive_with_ids(kNs, ids));
  for (std::uint32_t id : ids) {
    auto bytes = reader.get_file_by_key({kNs, id});
    ASSERT_TRUE(bytes) << id << ": " << bytes.error().to_string();
    EXPECT_EQ(id_in(*bytes), id);
    EXPECT_TRUE(reader.exists_by_key({kNs, id}));
  }
  // Misses on all sides of {1, 5, 9}: 0 lies below, 4 in a gap, 10 just above, and 0xFFFFFFFF at
  // the top of the id range, where careless bound arithmetic would wrap.
  for (std::uint32_t id : {0u, 4u, 10u, 0xFFFFFFFFu}) {
    auto bytes = reader.get_file_by_key({kNs, id});
    ASSERT_FALSE(bytes) << id;
    EXPECT_EQ(bytes.error().kind(), DatErrorKind::NotFound);
    EXPECT_EQ(bytes.error().file_id(), id);
    EXPECT_FALSE(reader.get_metadata_by_key({kNs, id}));
    EXPECT_FALSE(reader.exists_by_key({kNs, id}));
  }
  EXPECT_EQ(reader.get_file_by_key({kNs, 0x0E000007}).error().to_string(),
            "File ID 0E000007 not found in provider");
}

TEST(XraLookupTest, OneEntryNamespaceNeedsOneRead) {
  const std::uint32_t ids[] = {42};
  auto [reader, counts] = open_counted(archive_with_ids(kNs, ids));
  ASSERT_TRUE(reader.find_entry_in_namespace(kNs, 42));
  EXPECT_EQ(counts->read_calls, 1);
  *counts = {};
  // With a single record, a miss costs the same as a hit: the one record is read, compared, and
  // the search ends.
  ASSERT_FALSE(reader.find_entry_in_namespace(kNs, 41));
  EXPECT_EQ(counts->read_calls, 1);
}

TEST(XraLookupTest, SearchStaysInsideItsSpan) {
  // "a" holds 1..3 at index positions 0..2; "b" holds 10, 20, 30 at 3..5.
  std::vector<XraWriteEntry> entries;
  for (std::uint32_t id : {1u, 2u, 3u})
    entries.push_back({.namespace_ = "a", .file_id = id});
  for (std::uint32_t id : {10u, 20u, 30u})
    entries.push_back({.namespace_ = "b", .file_id = id});
  auto image = build_xra_archive(entries);
  ASSERT_TRUE(image);
  auto [reader, counts] = open_counted(*image);
  const std::uint64_t index = reader.header().index_offset;

  // Below the first record of a span that starts at position 0: no wrap.
  ASSERT_EQ(reader.find_entry_in_namespace("a", 0).error().kind(), DatErrorKind::NotFound);
  // Id 2 exists, but in "a": membership follows from the span alone.
  ASSERT_EQ(reader.find_entry_in_namespace("b", 2).error().kind(), DatErrorKind::NotFound);
  // A read of 60 bytes is one index record, so the search fetches records singly and does not load
  // the span in bulk.
  for (const auto& [offset, size] : counts->reads)
    EXPECT_EQ(size, 60u);
  ASSERT_FALSE(counts->reads.empty());
  // For id 2 in "b", the candidates shrink downwards until the first record of the span, position
  // 3, is the last one read. Going one further would reach position 2, which belongs to "a".
  EXPECT_EQ(counts->reads.back().first, index + 3 * 60);
  // Above the last record of "a" does not run into "b".
  ASSERT_EQ(reader.find_entry_in_namespace("a", 10).error().kind(), DatErrorKind::NotFound);
  // The log was not reset, so its last read was at position 3 before this lookup. The check
  // therefore also requires that the lookup read something, and that it ended at position 2 or
  // lower.
  EXPECT_LE(counts->reads.back().first, index + 2 * 60);
  ASSERT_TRUE(reader.find_entry_in_namespace("b", 10));
  EXPECT_EQ(reader.find_entry_in_namespace("b", 30)->file_id, 30u);
}

TEST(XraLookupTest, ReadsAtMostLogTwoPlusOneRecords) {
  // The counts sit on and beside powers of two, where the bound steps up: 7 records allow 3 reads,
  // 8 allow 4, 1000 allow 10 and 1024 allow 11.
  for (std::uint32_t n : {2u, 3u, 7u, 8u, 1000u, 1024u}) {
    std::vector<XraWriteEntry> entries;
    for (std::uint32_t i = 0; i < n; ++i)
      entries.push_back({.namespace_ = "n", .file_id = 2 * i + 1});
    auto image = build_xra_archive(entries);
    ASSERT_TRUE(image);
    auto [reader, counts] = open_counted(*image);
    const auto bound = static_cast<int>(std::bit_width(n)); // floor(log2 n) + 1
    // Stored ids are the odd numbers up to 2n - 1, so this range covers every hit, every gap and
    // both outer sides. For n = 2 the records are 1 and 3, and ids 0 to 5 are tried.
    for (std::uint32_t id = 0; id <= 2 * n + 1; ++id) {
      *counts = {};
      const bool found = reader.find_entry_in_namespace("n", id).has_value();
      EXPECT_EQ(found, id % 2 == 1 && id < 2 * n) << n << " " << id;
      EXPECT_LE(counts->read_calls, bound) << n << " " << id;
    }
  }
}

TEST(XraLookupTest, UnsortedIdsMissQuietlyAndDuplicatesResolveToOne) {
  // A search that starts in the middle reads id 1 first. That finds 1 at once and 5 to its right,
  // but 9 is also sought to the right although it sits at position 0. Wrong order thus yields
  // NotFound, not a corruption error.
  const std::uint32_t unsorted[] = {9, 1, 5};
  const XraReader reader = open_or_die(archive_with_ids(kNs, unsorted));
  EXPECT_TRUE(reader.find_entry_in_namespace(kNs, 1));
  EXPECT_TRUE(reader.find_entry_in_namespace(kNs, 5));
  auto nine = reader.find_entry_in_namespace(kNs, 9);
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error().kind(), DatErrorKind::NotFound);

  std::vector<XraWriteEntry> entries;
  for (std::uint8_t copy = 0; copy < 3; ++copy) {
    entries.push_back({.namespace_ = std::string(kNs), .file_id = 3, .contents = {copy}});
  }
  entries.push_back({.namespace_ = std::string(kNs), .file_id = 4, .contents = {9}});
  // Rejection has to be switched off for the writer to accept three entries with the same
  // namespace and id.
  auto image = build_xra_archive(entries, {.sort = true, .reject_duplicates = false});
  ASSERT_TRUE(image);
  const XraReader dup = open_or_die(*image);
  auto bytes = dup.get_file_by_key({kNs, 3});
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  ASSERT_EQ(bytes->size(), 1u);
  // Which of the three copies wins is left open. Their contents are 0, 1 and 2, while the
  // neighbour with id 4 holds 9, so a value below 3 shows that the hit was one of the copies.
  EXPECT_LT(bytes->data()[0], 3);
}

TEST(XraLookupTest, LabelsAndNamespaces) {
  // Both spans start at index position 0, but "empty" has length zero. Looking up id 7 there must
  // miss even though the record at position 0 has that id.
  ByteVec block = encode_namespace_block(
      std::vector<RawNamespaceRecord>{{ns_field("empty"), 0, 0}, {ns_field("zuz/portal"), 0, 1}});
  XraAssembly a = XraAssembly::standard(std::move(block), {raw_entry(kNs, 7, 0, 1, 0)});
  a.add_payload(0, {0x61});
  const XraReader reader = open_or_die(a.bytes());

  EXPECT_EQ(contents_of(reader, kNs, 7), "a");
  EXPECT_TRUE(reader.has_namespace("empty"));
  EXPECT_TRUE(reader.has_namespace(kNs));
  // A leading part of a label is not a namespace of its own; labels match as a whole.
  EXPECT_FALSE(reader.has_namespace("zuz"));
  EXPECT_EQ(contents_of(reader, "empty", 7), "error: File ID 00000007 not found in provider");
  EXPECT_EQ(contents_of(reader, "zuz", 7), "error: File ID 00000007 not found in provider");

  const std::string long_label(33, 'a');
  // The explicit length of 10 keeps the NUL and what follows it. Without it the string would end
  // at "zuz", a valid label that is merely absent, and would give NotFound instead of
  // InvalidNamespace.
  const std::string with_nul("zuz\0portal", 10);
  for (const std::string& label : {std::string(), long_label, with_nul}) {
    auto bytes = reader.get_file_by_key({label, 7});
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind(), DatErrorKind::InvalidNamespace);
    EXPECT_FALSE(reader.get_metadata_by_key({label, 7}));
    EXPECT_FALSE(reader.exists_by_key({label, 7}));
    EXPECT_FALSE(reader.has_namespace(label));
  }
  EXPECT_EQ(reader.get_file_by_key({long_label, 7}).error().to_string(),
            "Invalid namespace: namespace label '" + long_label + "' exceeds 32 bytes");
}

TEST(XraLookupTest, FailedIndexReadIsAnIoErrorAndHidesMetadata) {
  const std::uint32_t ids[] = {1, 5, 9};
  auto [reader, counts] =
      open_counted(archive_with_ids(kNs, ids), [](std::uint64_t, std::size_t size) {
        // Faults are chosen by read size: 60 bytes is an index record, while the payloads of this
        // archive are 4-byte ids and stay unaffected.
        return size == 60 ? std::optional(IoError::from_errno(EIO)) : std::nullopt;
      });
  auto bytes = reader.get_file_by_key({kNs, 5});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().to_string(), "IO error: Input/output error (os error 5)");
  // These two calls have no error channel, so an unreadable index looks the same as a missing
  // entry. Callers who must tell them apart need get_file_by_key.
  EXPECT_FALSE(reader.get_metadata_by_key({kNs, 5}));
  EXPECT_FALSE(reader.exists_by_key({kNs, 5}));
  // Still true because the answer does not depend on reading an index record.
  EXPECT_TRUE(reader.has_namespace(kNs));
}

// One entry per case, each in an archive of its own.
struct DataCase {
  const char* name;
  // Bytes placed in the archive as they are; their length becomes the entry's comp_size.
  ByteVec stored;
  // The declared uncompressed size, which a case may set to disagree with the real contents.
  std::uint32_t size;
  // Bit 0x01 marks zstd compression and bit 0x04 a fallback entry; the others have no effect on
  // reading.
  std::uint8_t flags;
  std::string expected; // contents, or "error: " and the error text
};

std::string read_single(const DataCase& c) {
  const RawNamespaceRecord record{ns_field(kNs), 0, 1};
  XraAssembly a = XraAssembly::standard(encode_namespace_block({&record, 1}),
                                        {raw_entry(kNs, 0x2A, 0, c.size, 0, c.flags)});
  // Fills in the offset and comp_size of entry 0, both given as 0 above, so it must come before
  // the image is serialised.
  a.add_payload(0, c.stored);
  const XraReader reader = open_or_die(a.bytes());
  auto metadata = reader.get_metadata_by_key({kNs, 0x2A});
  EXPECT_TRUE(metadata) << c.name;
  // The expectation before this does not stop the function, so the guard keeps a missing value
  // from being dereferenced while the contents are still checked.
  if (metadata) {
    EXPECT_EQ(*metadata, (ResourceMetadata{0x2A, c.size, (c.flags & 0x04) != 0})) << c.name;
  }
  return contents_of(reader, kNs, 0x2A);
}

TEST(XraReadTest, StoredAndCompressedContents) {
  const ByteVec hello = to_bytes("hello, hello, hello, hello");
  const ByteVec parts[] = {to_bytes("first frame|"), to_bytes("second frame")};
  // For compressed entries the declared size is both the room for output and the exact length
  // required. The greeting is 26 bytes: declaring 25 runs out of room and fails as unrecoverable,
  // while 27 decompresses but ends in a size mismatch. Two frames of 12 bytes each are joined to
  // 24. Plain entries ignore the declared size, so 99 over four stored bytes still yields those
  // four. The flags value 0xF2 leaves 0x01 and 0x04 clear, so it reads as plain.
  const DataCase cases[] = {
      {"plain", to_bytes("abc"), 3, 0, "abc"},
      {"plain keeps comp_size bytes whatever size says", to_bytes("abcd"), 99, 0, "abcd"},
      {"plain empty", {}, 0, 0, ""},
      {"fallback entries read like others", to_bytes("fb"), 2, 0x04, "fb"},
      {"unused flag bits", to_bytes("xy"), 2, 0xF2, "xy"},
      {"one frame", posecat_test::zstd_frame(hello), 26, 0x01, "hello, hello, hello, hello"},
      {"compressed fallback", posecat_test::zstd_frame(hello), 26, 0x05,
       "hello, hello, hello, hello"},
      {"frame without content size", posecat_test::zstd_frame_without_size(hello), 26, 0x01,
       "hello, hello, hello, hello"},
      {"several frames", posecat_test::zstd_frames(parts), 24, 0x01, "first frame|second frame"},
      {"empty frame", posecat_test::zstd_frame({}), 0, 0x01, ""},
      {"expands beyond size", posecat_test::zstd_frame(hello), 25, 0x01,
       "error: Failed to recover compressed file 0000002A"},
      {"unsized frame expands beyond size", posecat_test::zstd_frame_without_size(hello), 10, 0x01,
       "error: Failed to recover compressed file 0000002A"},
      {"expands to less", posecat_test::zstd_frame(hello), 27, 0x01,
       "error: Corruption detected: Decompressed size mismatch for 0x0000002A: expected 27, got "
       "26"},
      {"not zstd", to_bytes("definitely not zstd"), 5, 0x01,
       "error: Failed to recover compressed file 0000002A"},
      {"no stored bytes holds no frame",
       {},
       5,
       0x01,
       "error: Corruption detected: Decompressed size mismatch for 0x0000002A: expected 5, got 0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_single(c), c.expected) << c.name;
}

TEST(XraReadTest, StoredRangeIsCheckedAgainstTheFile) {
  const RawNamespaceRecord record{ns_field(kNs), 0, 3};
  XraAssembly a = XraAssembly::standard(encode_namespace_block({&record, 1}),
                                        {raw_entry(kNs, 1, 0, 4, 0), raw_entry(kNs, 2, 0, 4, 0),
                                         raw_entry(kNs, 3, UINT64_MAX - 2, 4, 4)});
  // The payload is the last thing in the file, so the file ends at this offset plus 4. Entry 2
  // starts one byte later with the same length and overshoots the end by exactly one.
  const std::uint64_t at = a.add_payload(0, to_bytes("tail"));
  a.index[1].offset = at + 1; // one byte past the end
  a.index[1].comp_size = 4;
  const ByteVec bytes = a.bytes();
  const XraReader reader = open_or_die(bytes);

  EXPECT_EQ(contents_of(reader, kNs, 1), "tail");
  EXPECT_EQ(contents_of(reader, kNs, 2),
            fmt::format("error: Corruption detected: Entry range out of bounds for 0x00000002: "
                        "offset {} + comp_size 4 > file_len {}",
                        at + 1, bytes.size()));
  // The sum 18446744073709551613 + 4 wraps round to 1 in 64 bits, which would pass a plain
  // comparison with the file length. Overflow is therefore detected first and has its own message.
  EXPECT_EQ(contents_of(reader, kNs, 3),
            "error: Corruption detected: Entry offset overflow for 0x00000003: offset "
            "18446744073709551613 + comp_size 4");
  // Metadata never looks at the stored bytes.
  EXPECT_EQ(reader.get_metadata_by_key({kNs, 2}), (ResourceMetadata{2, 4, false}));
  EXPECT_TRUE(reader.exists_by_key({kNs, 3}));
}

TEST(XraReadTest, PayloadIsOneReadOfCompSizeAndFailuresAreIo) {
  std::vector<XraWriteEntry> entries{{.namespace_ = std::string(kNs),
                                      .file_id = 7,
                                      .contents = ByteVec(5000, 'z'),
                                      .compress = true}};
  auto image = build_xra_archive(entries);
  ASSERT_TRUE(image);
  // The record is looked up through a separate reader so that this extra index read does not show
  // up in the counts checked below.
  const XraReader probe = open_or_die(*image);
  const XraEntry entry = *probe.find_entry_in_namespace(kNs, 7);

  auto [reader, counts] = open_counted(*image);
  auto bytes = reader.get_file_by_key({kNs, 7});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 5000u);
  // The read covers the compressed length, not the 5000 bytes it expands to.
  EXPECT_EQ(counts->reads.back(),
            (std::pair<std::uint64_t, std::size_t>{entry.offset, entry.comp_size}));
  EXPECT_EQ(counts->read_calls, 2); // one index record, one payload

  auto [failing, unused] =
      open_counted(*image, [&](std::uint64_t offset, std::size_t) -> std::optional<IoError> {
        // Matching on the payload's offset lets the index lookup succeed, so the failure arises in
        // the second step of the fetch.
        if (offset == entry.offset) return IoError::from_errno(EIO);
        return std::nullopt;
      });
  auto failed = failing.get_file_by_key({kNs, 7});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), DatErrorKind::Io);
  EXPECT_TRUE(failing.get_metadata_by_key({kNs, 7}));
  // The reader stays usable after a failure.
  EXPECT_TRUE(failing.has_namespace(kNs));
}

// An entry declaring the largest size over a tiny payload must not cost
// memory for the declared size.
TEST(XraReadTest, HugeDeclaredSizeEndsInAnErrorWithinBoundedMemory) {
  const ByteVec small = to_bytes("a few bytes of contents");
  struct Case {
    const char* name;
    ByteVec stored;
    std::string error;
  };
  const Case cases[] = {
      {"sized frame", posecat_test::zstd_frame(small),
       "Corruption detected: Decompressed size mismatch for 0x0000002A: expected 4294967295, got "
       "23"},
      {"unsized frame", posecat_test::zstd_frame_without_size(small),
       "Corruption detected: Decompressed size mismatch for 0x0000002A: expected 4294967295, got "
       "23"},
      {"not zstd", to_bytes("garbage garbage garbage"),
       "Failed to recover compressed file 0000002A"},
  };
  for (const auto& c : cases) {
    // Guards the premise of the test: with a stored payload this small, high memory use can only
    // stem from the declared size.
    ASSERT_LT(c.stored.size(), 64u) << c.name;
    const RawNamespaceRecord record{ns_field(kNs), 0, 1};
    XraAssembly a = XraAssembly::standard(encode_namespace_block({&record, 1}),
                                          {raw_entry(kNs, 0x2A, 0, 0xFFFFFFFF, 0, 0x01)});
    a.add_payload(0, c.stored);
    const XraReader reader = open_or_die(a.bytes());

    // A fresh child gives a peak-memory figure of this read alone.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto bytes = reader.get_file_by_key({kNs, 0x2A});
      // Success counts as wrong too; the order of the two conditions ensures that the error is
      // inspected only when there is one. Leaving through _exit skips exit handlers and buffered
      // output inherited from the parent, which would otherwise run or appear twice.
      if (bytes || bytes.error().to_string() != c.error) ::_exit(1);
#ifndef POSECAT_ASAN
      rusage usage{};
      ::getrusage(RUSAGE_SELF, &usage);
      if (usage.ru_maxrss >= 64 * 1024) ::_exit(2); // KiB
#endif
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal, for instance when memory runs out, has no exit status to
    // interpret and fails here.
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name << " (1: wrong result, 2: peak RSS >= 64 MiB)";

    // The same read in this process, for the message on failure.
    auto bytes = reader.get_file_by_key({kNs, 0x2A});
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().to_string(), c.error) << c.name;
  }
}

TEST(DecompressTest, CutsToProducedBytesAndFailsOnLackOfRoom) {
  const ByteVec data = to_bytes("0123456789");
  // With no content size in the frame header, lack of room shows only while output is being
  // produced.
  const ByteVec frame = posecat_test::zstd_frame_without_size(data);
  auto roomy = decompress_zstd(frame, 100);
  ASSERT_TRUE(roomy);
  EXPECT_EQ(roomy->view(), "0123456789");
  auto exact = decompress_zstd(frame, 10);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->view(), "0123456789");
  auto tight = decompress_zstd(frame, 9);
  ASSERT_FALSE(tight);
  EXPECT_EQ(tight.error(), DecompressFailure::Zstd);
  // Empty input is a success with zero bytes at this level. Comparing the result with the declared
  // size is left to the reader, which is why an entry with no stored bytes reports "expected 5,
  // got 0" in the table of cases above.
  auto nothing = decompress_zstd({}, 10);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
  EXPECT_EQ(decompress_zstd(to_bytes("not zstd"), 10).error(), DecompressFailure::Zstd);
}

} // namespace
} // namespace quellmark_dat
