/*
 * Builds XRA archives byte by byte, opens them through XraReader, and checks the exact error text
 * as well as which file operations took place. Small builders lay out a header, a namespace block
 * and a zeroed index, and open_bytes passes the result to XraReader::from_source. The reader
 * reports the first fault it meets, so a case has to be sound in everything that is checked before
 * the point it breaks. ScriptedSource adds failing length queries and reads and logs the calls
 * made. The later tests go below the reader and compare single decoded and encoded records with
 * literal bytes.
 */
#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/xra_writer.hpp"
#include "support/temp_dir.hpp"
#include "support/xra_bytes.hpp"
#include "xra_records.hpp"

#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace quellmark_dat {
namespace {

using posecat_test::ByteVec;
using posecat_test::encode_header;
using posecat_test::encode_namespace_block;
using posecat_test::ns_field;
using posecat_test::RawHeader;
using posecat_test::RawNamespaceRecord;
using posecat_test::ScriptedSource;
using posecat_test::XraAssembly;

// Takes the bytes by value and moves them into the source, so the reader owns its input. Callers
// that pass a named vector, such as a case of a const table, keep their own copy for later
// comparisons.
std::expected<XraReader, DatError> open_bytes(ByteVec bytes) {
  return XraReader::from_source(std::make_unique<posecat_test::MemorySource>(std::move(bytes)));
}

// An archive whose index is `entry_count` zeroed records behind the block.
ByteVec with_block(ByteVec block, std::uint32_t entry_count) {
  // The assembly is given the block but no entries, so the entry count and the file length are set
  // by hand and must agree. If the file stayed short, the check of the index against the file size
  // would fail in place of the namespace check a case aims at. Zeros are enough for the index
  // because opening reads just the header and the block.
  XraAssembly a = XraAssembly::standard(std::move(block), {});
  a.header.entry_count = entry_count;
  // The count is widened to 64 bits before the multiplication, so the product cannot wrap at 32
  // bits.
  a.file_len = a.end() + std::uint64_t{entry_count} * XraEntry::kSize;
  return a.bytes();
}

// resize pads with zeros or cuts, so a length of 24 leaves the bare header, while 24 + 3 * 60 =
// 204 adds room for three index records.
ByteVec header_only(RawHeader header, std::uint64_t file_len) {
  ByteVec bytes = encode_header(header);
  bytes.resize(file_len);
  return bytes;
}

// ns_field turns the label into the fixed 32-byte field of a record. An empty label gives a field
// of zeros, which the reader refuses.
RawNamespaceRecord rec(std::string_view label, std::uint32_t start, std::uint32_t count) {
  return {ns_field(label), start, count};
}

// Copies each label into a string of its own, in the order the reader holds the spans, so a
// comparison covers both content and order.
std::vector<std::string> labels(const XraReader& reader) {
  std::vector<std::string> out;
  for (const auto& span : reader.namespace_spans())
    out.emplace_back(span.namespace_.as_str());
  return out;
}

// One broken input with the full error expected of it. The text is compared whole, so the numbers
// inside a message are checked too, and the name tells the failing row.
struct FailCase {
  const char* name;
  ByteVec bytes;
  DatErrorKind kind;
  std::string text;
};

TEST(XraOpenTest, RejectsBrokenHeaderAndPlacement) {
  RawHeader bad_magic;
  bad_magic.magic = {'X', 'R', 'B', 0};
  RawHeader v1, v3;
  v1.version = 1;
  v3.version = 3;
  // An index record takes 60 bytes and the index size has to fit in 32 bits. 71582789 * 60 =
  // 4294967340 is above 4294967295, while 71582788 * 60 = 4294967280 still fits. That second count
  // then fails one check later, because 24 + 4294967280 = 4294967304 is past the end of the file.
  RawHeader too_many;
  too_many.entry_count = 71582789;
  RawHeader max_entries;
  max_entries.entry_count = 71582788;
  RawHeader range;
  range.entry_count = 1;
  // One record needs 60 bytes, but only 30 are left below the 64-bit limit, so adding the index
  // size to the offset would wrap to a small number and seem to fit.
  range.index_offset = UINT64_MAX - 30;
  RawHeader past_end;
  past_end.index_offset = 25;
  RawHeader underflow;
  // The metadata lies directly before the index, so its offset is index_offset minus
  // metadata_size. Here 24 - 30 would go below zero.
  underflow.metadata_size = 30;
  RawHeader in_header;
  // With no metadata the computed metadata offset equals index_offset. 23 is one byte short of the
  // header's end, and it still lies within the file, so the size check lets it through.
  in_header.index_offset = 23;
  RawHeader no_metadata;
  // The file is made long enough for all three records (204 bytes), so the bounds checks pass and
  // the missing namespace block is what fails.
  no_metadata.entry_count = 3;

  const FailCase cases[] = {
      {"short file", ByteVec(23, 0), DatErrorKind::Io, "IO error: failed to fill whole buffer"},
      {"magic", header_only(bad_magic, 24), DatErrorKind::InvalidMagic,
       "Invalid magic for format: XRA"},
      {"version 1", header_only(v1, 24), DatErrorKind::UnsupportedVersion,
       "Unsupported version: 1"},
      {"version 3", header_only(v3, 24), DatErrorKind::UnsupportedVersion,
       "Unsupported version: 3"},
      {"index size", header_only(too_many, 24), DatErrorKind::Corruption,
       "Corruption detected: XRA index size overflow"},
      {"largest index passes the size check", header_only(max_entries, 24),
       DatErrorKind::Corruption,
       "Corruption detected: XRA index extends beyond file size (4294967304 > 24)"},
      {"index range", header_only(range, 24), DatErrorKind::Corruption,
       "Corruption detected: XRA index range overflow"},
      {"index past end", header_only(past_end, 24), DatErrorKind::Corruption,
       "Corruption detected: XRA index extends beyond file size (25 > 24)"},
      {"metadata underflow", header_only(underflow, 24), DatErrorKind::Corruption,
       "Corruption detected: XRA metadata offset underflow"},
      {"metadata in header", header_only(in_header, 24), DatErrorKind::Corruption,
       "Corruption detected: XRA metadata offset 23 is within header area"},
      {"entries without metadata", header_only(no_metadata, 24 + 3 * 60), DatErrorKind::Corruption,
       "Corruption detected: XRA v2 archives with entries must include namespace metadata"},
  };
  for (const auto& c : cases) {
    auto reader = open_bytes(c.bytes);
    // The assertion ends the test at the first input that opens, because the lines below read
    // error(), which exists only on failure.
    ASSERT_FALSE(reader) << c.name;
    EXPECT_EQ(reader.error().kind(), c.kind) << c.name;
    EXPECT_EQ(reader.error().to_string(), c.text) << c.name;
  }
}

TEST(XraOpenTest, RejectsBrokenNamespaceMetadata) {
  // Without a second argument the encoder writes a count that matches the records. Cases that need
  // a false count pass it to encode_namespace_block themselves.
  const auto block = [](std::vector<RawNamespaceRecord> records) {
    return encode_namespace_block(records);
  };
  // Not sorted either: the label check comes first.
  posecat_test::NamespaceField trailing = ns_field("zuz");
  trailing[10] = 'x';

  // A block is a 4-byte count and 40 bytes per record, so a count of 2 requires 4 + 2 * 40 = 84
  // bytes. The largest count requires 4 + 4294967295 * 40 = 171798691804, which shows that the
  // product is formed in 64 bits. Spans must start at 0 and follow each other without a gap: after
  // {0, 2} the next start has to be 2, so 3 is refused. Together they must cover the declared
  // entries exactly: 4 + 6 = 10 is too many for 9, and 3 + 4 = 7 too few.
  const FailCase cases[] = {
      {"block of 2 bytes", with_block(ByteVec{1, 0}, 0), DatErrorKind::BinRead,
       "Binary read error: failed to fill whole buffer"},
      {"size mismatch", with_block(encode_namespace_block({}, 2), 0), DatErrorKind::Corruption,
       "Corruption detected: XRA metadata size mismatch: header says 4, metadata contents "
       "require 84"},
      {"44 bytes for two records",
       with_block(encode_namespace_block(std::vector{rec("a", 0, 0)}, 2), 0),
       DatErrorKind::Corruption,
       "Corruption detected: XRA metadata size mismatch: header says 44, metadata contents "
       "require 84"},
      {"count beyond 32 bits",
       with_block(encode_namespace_block(std::vector{rec("a", 0, 0)}, 0xFFFFFFFF), 0),
       DatErrorKind::Corruption,
       "Corruption detected: XRA metadata size mismatch: header says 44, metadata contents "
       "require 171798691804"},
      {"empty label", with_block(block({rec("", 0, 0)}), 0), DatErrorKind::InvalidNamespace,
       "Invalid namespace: namespace label cannot be empty"},
      {"bytes after the label before the order check",
       with_block(block({rec("zz", 0, 0), RawNamespaceRecord{trailing, 0, 0}}), 0),
       DatErrorKind::InvalidNamespace,
       "Invalid namespace: namespace bytes must be zero-padded without embedded trailing data"},
      {"repeated label", with_block(block({rec("a", 0, 1), rec("a", 1, 1)}), 2),
       DatErrorKind::Corruption,
       "Corruption detected: XRA namespace metadata is not strictly sorted"},
      {"descending labels", with_block(block({rec("b", 0, 1), rec("a", 1, 1)}), 2),
       DatErrorKind::Corruption,
       "Corruption detected: XRA namespace metadata is not strictly sorted"},
      {"first span not at 0", with_block(block({rec("a", 5, 1)}), 6), DatErrorKind::Corruption,
       "Corruption detected: XRA namespace metadata is not contiguous: expected start 0, found 5"},
      {"gap between spans", with_block(block({rec("a", 0, 2), rec("b", 3, 1)}), 4),
       DatErrorKind::Corruption,
       "Corruption detected: XRA namespace metadata is not contiguous: expected start 2, found 3"},
      {"span overflow", with_block(block({rec("a", 0, 5), rec("b", 5, 0xFFFFFFFF)}), 5),
       DatErrorKind::Corruption, "Corruption detected: XRA namespace span overflow"},
      {"span past the index", with_block(block({rec("a", 0, 4), rec("b", 4, 6)}), 9),
       DatErrorKind::Corruption,
       "Corruption detected: XRA namespace span exceeds total entry count (10 > 9)"},
      {"spans cover too little", with_block(block({rec("a", 0, 3), rec("b", 3, 4)}), 9),
       DatErrorKind::Corruption,
       "Corruption detected: XRA namespace metadata covered 7 entries but header declares 9"},
      {"no records but entries", with_block(block({}), 2), DatErrorKind::Corruption,
       "Corruption detected: XRA namespace metadata covered 0 entries but header declares 2"},
  };
  for (const auto& c : cases) {
    auto reader = open_bytes(c.bytes);
    ASSERT_FALSE(reader) << c.name;
    EXPECT_EQ(reader.error().kind(), c.kind) << c.name;
    EXPECT_EQ(reader.error().to_string(), c.text) << c.name;
  }
}

TEST(XraOpenTest, MetadataBlockOfFewBytesHasNoFieldContext) {
  // Three bytes cannot hold the 4-byte count. That count belongs to no record, so the error
  // carries no frame, unlike a record cut short, which names its field.
  auto reader = open_bytes(with_block(ByteVec{1, 0, 0}, 0));
  ASSERT_FALSE(reader);
  ASSERT_EQ(reader.error().kind(), DatErrorKind::BinRead);
  EXPECT_TRUE(reader.error().bin_read_error().frames().empty());
}

TEST(XraOpenTest, OpensArchivesWithoutEntries) {
  // A bare header is a complete archive when it declares no entries: the index is empty and starts
  // at byte 24, which is also the end of the file.
  auto empty = open_bytes(encode_header({}));
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_TRUE(empty->namespace_spans().empty());
  EXPECT_EQ(empty->file_len(), 24u);

  // A block that holds just a count of zero is accepted as well; it differs from the bare header
  // by having metadata_size 4 instead of 0.
  auto no_records = open_bytes(with_block(encode_namespace_block({}), 0));
  ASSERT_TRUE(no_records) << no_records.error().to_string();
  EXPECT_TRUE(no_records->namespace_spans().empty());

  // A namespace may own no entries. Its label is still listed and found, while a lookup inside it
  // reports a missing file, with the ID padded to eight digits.
  const std::vector records{rec("zuz/portal", 0, 0)};
  auto one_empty = open_bytes(with_block(encode_namespace_block(records), 0));
  ASSERT_TRUE(one_empty) << one_empty.error().to_string();
  EXPECT_EQ(labels(*one_empty), std::vector<std::string>{"zuz/portal"});
  EXPECT_TRUE(one_empty->has_namespace("zuz/portal"));
  auto lookup = one_empty->find_entry_in_namespace("zuz/portal", 7);
  ASSERT_FALSE(lookup);
  EXPECT_EQ(lookup.error().to_string(), "File ID 00000007 not found in provider");
}

TEST(XraOpenTest, KeepsHeaderSpansAndAcceptsTrailingBytes) {
  // A label that begins another sorts first; a 32-byte label has no zero.
  const std::string full(32, 'z');
  // The middle span is empty, so it leaves the next expected start at 2 and the third span begins
  // at the same index. A start_index therefore does not identify a span by itself.
  const std::vector records{rec("zuz", 0, 2), rec("zuz/portal", 2, 0), rec(full, 2, 1)};
  ByteVec bytes = with_block(encode_namespace_block(records), 3);
  bytes.resize(bytes.size() + 100); // payload area after the index
  // open_bytes receives a copy here, which keeps bytes.size() usable for the length check at the
  // end of the test.
  auto reader = open_bytes(bytes);
  ASSERT_TRUE(reader) << reader.error().to_string();
  EXPECT_EQ(labels(*reader), (std::vector<std::string>{"zuz", "zuz/portal", full}));
  EXPECT_EQ(reader->namespace_spans()[2].start_index, 2u);
  EXPECT_EQ(reader->namespace_spans()[2].entry_count, 1u);
  EXPECT_EQ(reader->header().entry_count, 3u);
  // Three records make a block of 4 + 120 = 124 bytes, and the index follows it directly at 24 +
  // 124 = 148.
  EXPECT_EQ(reader->header().metadata_size, 4u + 3 * 40);
  EXPECT_EQ(reader->header().index_offset, 24u + 4 + 3 * 40);
  EXPECT_EQ(reader->file_len(), bytes.size());
}

TEST(XraOpenTest, MakesAtMostThreeFileOperations) {
  std::vector<XraWriteEntry> entries;
  // The entries cycle through five namespaces, so neighbours in the input never share one. The
  // archive opens only if the writer has gathered them into sorted, contiguous spans.
  for (std::uint32_t i = 0; i < 50; ++i) {
    entries.push_back({.namespace_ = "ns" + std::to_string(i % 5), .file_id = i, .contents = {1}});
  }
  auto image = build_xra_archive(entries);
  ASSERT_TRUE(image) << image.error().to_string();
  auto source = std::make_unique<ScriptedSource>(*image);
  // The counters are fetched before the source is moved into the reader, since the test no longer
  // holds the source afterwards.
  auto counts = source->counts();
  auto reader = XraReader::from_source(std::move(source));
  ASSERT_TRUE(reader) << reader.error().to_string();
  EXPECT_EQ(counts->len_calls, 1);
  using Read = std::pair<std::uint64_t, std::size_t>;
  // The header and one read of 4 + 5 * 40 = 204 bytes, plus the single length query, make the
  // three operations. The 50 index records are not read at this stage.
  EXPECT_EQ(counts->reads, (std::vector<Read>{{0, 24}, {24, 4 + 5 * 40}}));
}

TEST(XraOpenTest, VersionIsDecidedBeforeTheLengthQuery) {
  RawHeader v3;
  v3.version = 3;
  auto source = std::make_unique<ScriptedSource>(header_only(v3, 24));
  // The length query is set to fail, so asking for the length before judging the version would
  // turn the expected version error into an IO error.
  source->len_fault = IoError::from_errno(EIO);
  auto counts = source->counts();
  auto reader = XraReader::from_source(std::move(source));
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().kind(), DatErrorKind::UnsupportedVersion);
  EXPECT_EQ(counts->len_calls, 0);
}

TEST(XraOpenTest, ReportsFailedLengthQueryAndMetadataRead) {
  // One valid record gives an archive that opens when nothing is injected, so both errors below
  // come from the scripted faults alone.
  const std::vector records{rec("a", 0, 0)};
  const ByteVec bytes = with_block(encode_namespace_block(records), 0);

  auto no_len = std::make_unique<ScriptedSource>(bytes);
  no_len->len_fault = IoError::from_errno(EIO);
  auto reader = XraReader::from_source(std::move(no_len));
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().to_string(), "IO error: Input/output error (os error 5)");

  auto no_block = std::make_unique<ScriptedSource>(bytes);
  // The hook sees the offset of each read. Returning nullopt lets the read go on, so the header at
  // offset 0 arrives intact and just the block at offset 24 fails.
  no_block->read_fault = [](std::uint64_t offset, std::size_t) -> std::optional<IoError> {
    if (offset == 24) return IoError::from_errno(EIO);
    return std::nullopt;
  };
  reader = XraReader::from_source(std::move(no_block));
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().kind(), DatErrorKind::Io);
  EXPECT_EQ(reader.error().io_error(), IoError::from_errno(EIO));
}

// `count` records with labels in ascending order, each with no entries.
std::vector<RawNamespaceRecord> ascending_records(std::uint32_t count) {
  // Six digits with leading zeros make byte order equal to number order: "ns000009" sorts before
  // "ns000010", whereas "ns9" would sort after "ns10" and break the strict order the reader
  // demands. The spans are all {0, 0}, which is contiguous for an index without entries.
  std::vector<RawNamespaceRecord> records;
  for (std::uint32_t k = 0; k < count; ++k)
    records.push_back(rec(fmt::format("ns{:06}", k), 0, 0));
  return records;
}

// A block of more than 64 KiB is read a piece at a time: the first piece
// holds the count and 1638 whole records, and reading stops at the first
// piece with a bad record.
TEST(XraOpenTest, LargeMetadataBlockIsReadAndCheckedAPieceAtATime) {
  using Read = std::pair<std::uint64_t, std::size_t>;
  // 64 KiB is 65536 bytes. After the 4-byte count there is room for 1638 records of 40 bytes, as
  // one more would need 65564. Pieces therefore end on a record boundary and no record is split
  // between two reads.
  constexpr std::size_t kFirst = 4 + 1638 * 40; // 65524
  // 2000 records make 80004 bytes, which leaves 80004 - 65524 = 14480 bytes, or 362 records, for
  // the second read.
  constexpr std::size_t kBlock = 4 + 2000 * 40;
  const Read header{0, 24};
  const Read first{24, kFirst};
  const Read second{24 + kFirst, kBlock - kFirst};

  // Each case builds good records, lets spoil damage one, and lists the exact reads expected.
  // Records 0 to 1637 are in the first piece, so damage there must prevent the second read.
  // Copying record 1637 over 1638 puts equal labels on both sides of the boundary, which is
  // noticed only if the previous label is carried from one piece to the next. The expected start
  // must be carried in the same way.
  const struct {
    const char* name;
    std::uint32_t records;
    std::function<void(std::vector<RawNamespaceRecord>&)> spoil;
    std::string error; // empty: opens
    std::vector<Read> reads;
  } cases[] = {
      {"fits the first piece", 1638, [](auto&) {}, "", {header, {24, kFirst}}},
      {"two pieces", 2000, [](auto&) {}, "", {header, first, second}},
      {"bad record in the first piece",
       2000,
       [](auto& r) { r[5].start_index = 3; },
       "Corruption detected: XRA namespace metadata is not contiguous: expected start 0, found 3",
       {header, first}},
      {"last record of the first piece",
       2000,
       [](auto& r) { r[1637].namespace_ = {}; },
       "Invalid namespace: namespace label cannot be empty",
       {header, first}},
      {"first record of the second piece",
       2000,
       [](auto& r) { r[1638] = r[1637]; },
       "Corruption detected: XRA namespace metadata is not strictly sorted",
       {header, first, second}},
      {"span beyond the entries in the second piece",
       2000,
       [](auto& r) { r[1999].entry_count = 1; },
       "Corruption detected: XRA namespace span exceeds total entry count (1 > 0)",
       {header, first, second}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto records = ascending_records(c.records);
    c.spoil(records);
    auto source = std::make_unique<ScriptedSource>(with_block(encode_namespace_block(records), 0));
    auto counts = source->counts();
    auto reader = XraReader::from_source(std::move(source));
    if (c.error.empty()) {
      ASSERT_TRUE(reader) << reader.error().to_string();
      EXPECT_EQ(reader->namespace_spans().size(), c.records);
      EXPECT_EQ(reader->namespace_spans().back().namespace_.as_str(),
                fmt::format("ns{:06}", c.records - 1));
    } else {
      ASSERT_FALSE(reader);
      EXPECT_EQ(reader.error().to_string(), c.error);
    }
    // Compared for archives that open and for those that fail, because stopping early shows only
    // in the list of reads.
    EXPECT_EQ(counts->reads, c.reads);
  }
}

TEST(XraOpenTest, ReadFailureInALaterPieceIsAnIoError) {
  auto source = std::make_unique<ScriptedSource>(
      with_block(encode_namespace_block(ascending_records(2000)), 0));
  source->read_fault = [](std::uint64_t offset, std::size_t) -> std::optional<IoError> {
    // This is where the second piece starts, byte 65548 of the file. It has to follow the piece
    // size used by the reader, otherwise the fault never triggers and the archive opens.
    if (offset == 24 + 65524) return IoError::from_errno(EIO);
    return std::nullopt;
  };
  auto reader = XraReader::from_source(std::move(source));
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().to_string(), "IO error: Input/output error (os error 5)");
}

TEST(XraOpenTest, OpensByPathAndReportsPathErrors) {
  posecat_test::TempDir dir;
  auto image = build_xra_archive({{.namespace_ = "zuz/portal", .file_id = 7, .contents = {1, 2}}});
  ASSERT_TRUE(image);
  auto reader = XraReader::open(dir.write("a.xra", *image));
  ASSERT_TRUE(reader) << reader.error().to_string();
  EXPECT_EQ(labels(*reader), std::vector<std::string>{"zuz/portal"});

  const auto missing = dir / "missing.xra";
  // A name that cannot be opened gives a PathError that carries the path. The Io errors elsewhere
  // in these tests come without one.
  auto failed = XraReader::open(missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), DatErrorKind::PathError);
  EXPECT_EQ(failed.error().path(), missing);
  EXPECT_EQ(failed.error().to_string(), "Failed to open file at " + missing.string() +
                                            ": No such file or directory (os error 2)");
}

// The file a reader opened stays what it reports after its name leads
// elsewhere: what was mounted is told apart from what is on disk now.
TEST(XraOpenTest, KnowsTheFileItOpenedAfterItsNameLeadsElsewhere) {
  posecat_test::TempDir dir;
  auto image = build_xra_archive({{.namespace_ = "zuz/portal", .file_id = 7, .contents = {1, 2}}});
  ASSERT_TRUE(image);
  const auto path = dir.write("a.xra", *image);
  auto reader = XraReader::open(path);
  ASSERT_TRUE(reader) << reader.error().to_string();
  // Taken while the name still leads to the opened file, so it can be compared with a fresh look
  // at the path now and serve as the reference after the rename.
  const auto opened = reader->opened_status();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened, FileStatus::at(path));
  EXPECT_EQ(opened->size, reader->file_len());

  // The extra byte makes the replacement differ in size as well as in inode.
  auto longer = *image;
  longer.push_back(0);
  // The rename replaces the name in a single step. Both files exist just before it, so their
  // inodes are sure to differ, and the open reader keeps hold of the old one.
  ASSERT_EQ(std::rename(dir.write("b.xra", longer).c_str(), path.c_str()), 0);
  const auto now = FileStatus::at(path);
  ASSERT_TRUE(now);
  EXPECT_NE(now->inode, opened->inode);
  EXPECT_EQ(now->size, opened->size + 1);
  // A status looked up again through the path would give the new inode here.
  EXPECT_EQ(reader->opened_status(), opened);
  EXPECT_EQ(FileStatus::at(dir / "missing.xra"), std::nullopt);

  // A source that is no file has nothing to tell.
  auto in_memory = XraReader::from_source(std::make_unique<ScriptedSource>(*image));
  ASSERT_TRUE(in_memory) << in_memory.error().to_string();
  EXPECT_EQ(in_memory->opened_status(), std::nullopt);
}

TEST(XraOpenTest, DirectoryAndWriterlessFifoFailWithoutBlocking) {
  posecat_test::TempDir dir;
  // A directory exists, so the failure is an Io error with EISDIR and not the PathError of a
  // missing name.
  auto directory = XraReader::open(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind(), DatErrorKind::Io);
  EXPECT_EQ(directory.error().io_error(), IoError::from_errno(EISDIR));

  const auto fifo = dir / "pipe.xra";
  // Opening a FIFO for reading normally waits until a writer appears. No writer ever comes here,
  // so a blocking open would hang the test run instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto piped = XraReader::open(fifo);
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().kind(), DatErrorKind::Io);
}

// Shared by the three tables below. A cut one byte short of a field's end names that field, and a
// cut exactly at its end names the next one.
struct FieldCase {
  std::size_t cut; // bytes available
  const char* frame;
};

TEST(XraRecordDecodeTest, NamesTheFieldThatRanOut) {
  // Zeros are no valid magic, yet the later header fields are reached, so decoding only splits
  // bytes into fields and leaves the judgement of magic and version to opening.
  const ByteVec zeros(60, 0);
  // A lambda that returns a value cannot use ASSERT macros, so a result that wrongly succeeds is
  // recorded and gives an empty string, which then fails the comparison in the caller too.
  const auto frame_of = [](const auto& result) {
    EXPECT_FALSE(result);
    if (result) return std::string();
    const auto& frames = result.error().frames();
    EXPECT_EQ(frames.size(), 1u);
    return frames.empty() ? std::string() : frames.front().message;
  };
  // The fields end at bytes 4, 8, 12, 20 and 24. With 8 bytes the version is complete, so
  // entry_count is the one that runs out.
  const FieldCase header[] = {{3, "While parsing field 'magic' in XraHeader"},
                              {7, "While parsing field 'version' in XraHeader"},
                              {8, "While parsing field 'entry_count' in XraHeader"},
                              {19, "While parsing field 'index_offset' in XraHeader"},
                              {23, "While parsing field 'metadata_size' in XraHeader"}};
  for (const auto& c : header) {
    EXPECT_EQ(frame_of(records::decode<XraHeader>(std::span(zeros).first(c.cut))), c.frame);
  }
  const FieldCase ns[] = {{31, "While parsing field 'namespace' in XraNamespaceIndexEntry"},
                          {32, "While parsing field 'start_index' in XraNamespaceIndexEntry"},
                          {39, "While parsing field 'entry_count' in XraNamespaceIndexEntry"}};
  for (const auto& c : ns) {
    EXPECT_EQ(frame_of(records::decode<XraNamespaceIndexEntry>(std::span(zeros).first(c.cut))),
              c.frame);
  }
  // The fields end at bytes 32, 36, 40, 48, 52, 56, 57, 58 and 60. A cut of 48 completes the
  // offset and leaves nothing for size.
  const FieldCase entry[] = {{0, "While parsing field 'namespace' in XraEntry"},
                             {35, "While parsing field 'file_id' in XraEntry"},
                             {36, "While parsing field 'type_id' in XraEntry"},
                             {47, "While parsing field 'offset' in XraEntry"},
                             {48, "While parsing field 'size' in XraEntry"},
                             {55, "While parsing field 'comp_size' in XraEntry"},
                             {56, "While parsing field 'flags' in XraEntry"},
                             {57, "While parsing field 'storage_id' in XraEntry"},
                             {59, "While parsing field 'reserved' in XraEntry"}};
  for (const auto& c : entry) {
    EXPECT_EQ(frame_of(records::decode<XraEntry>(std::span(zeros).first(c.cut))), c.frame);
  }
}

// Literal records, byte by byte as a file holds them; the magic and the
// version are part of the fixture, not produced by the code under test.
const ByteVec kHeaderBytes = {
    'X',  'R',  'A',  0x00,                         // magic
    0x02, 0x00, 0x00, 0x00,                         // version 2
    0x04, 0x03, 0x02, 0x01,                         // entry_count
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, // index_offset, at byte 12
    0xDD, 0xCC, 0xBB, 0xAA,                         // metadata_size
};
// The numbers have a different byte in every place, so a reversed byte order or two swapped fields
// cannot go unnoticed.
const XraHeader kHeader{kXraMagic, kXraVersion, 0x01020304, 0x0102030405060708, 0xAABBCCDD};

// Numbers are stored lowest byte first: 07 00 00 0E is 0x0E000007. The label fills 32 bytes and
// the remaining fields 28, which gives the 60 bytes of a record.
const ByteVec kEntryBytes = {
    'z',  'u',  'z',  '/',  'p',  'o',  'r',  't',  'a', 'l', 0, 0, 0, 0, 0, 0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,   0,   0, 0, 0, 0, 0, 0, // namespace
    0x07, 0x00, 0x00, 0x0E,                                                     // file_id
    0x04, 0x03, 0x02, 0x01,                                                     // type_id
    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,                             // offset
    0xD0, 0xC0, 0xB0, 0xA0,                                                     // size
    0x11, 0x00, 0x00, 0x00,                                                     // comp_size
    0x05,       // flags: compressed, fallback
    0x09,       // storage_id
    0xFE, 0xFF, // reserved
};

// The same record as kEntryBytes, written as values; the two must be changed together. The
// reserved bytes are not zero on purpose, so a codec that drops or clears them fails.
XraEntry entry_fixture() {
  XraEntry e{};
  e.namespace_ = ns_field("zuz/portal");
  e.file_id = 0x0E000007;
  e.type_id = 0x01020304;
  e.offset = 0x1122334455667788;
  e.size = 0xA0B0C0D0;
  e.comp_size = 17;
  e.flags = 0x05;
  e.storage_id = 9;
  e.reserved = {0xFE, 0xFF};
  return e;
}

TEST(XraRecordTest, HeaderMatchesItsLiteralBytes) {
  ASSERT_EQ(kHeaderBytes.size(), 24u);
  auto decoded = records::decode<XraHeader>(kHeaderBytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, kHeader);
  // Encoding starts from the hand-written value, not from the decoded one, so matching mistakes in
  // the two directions cannot cancel out.
  const auto encoded = records::encode(kHeader);
  EXPECT_EQ(ByteVec(encoded.begin(), encoded.end()), kHeaderBytes);

  // The literal opens as far as its fields allow: magic and version pass.
  ByteVec file = kHeaderBytes;
  // With the count at zero the end of the index is index_offset itself, and the message shows
  // 0x0102030405060708 in decimal, 72623859790382856.
  file[8] = file[9] = file[10] = file[11] = 0; // no entries
  auto opened = open_bytes(file);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().to_string(),
            "Corruption detected: XRA index extends beyond file size (72623859790382856 > 24)");
}

TEST(XraRecordTest, IndexRecordMatchesItsLiteralBytes) {
  ASSERT_EQ(kEntryBytes.size(), 60u);
  auto decoded = records::decode<XraEntry>(kEntryBytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, entry_fixture());
  EXPECT_TRUE(decoded->compressed());
  EXPECT_TRUE(decoded->fallback());
  const auto encoded = records::encode(entry_fixture());
  EXPECT_EQ(ByteVec(encoded.begin(), encoded.end()), kEntryBytes);
}

TEST(XraRecordTest, NamespaceRecordMatchesItsLiteralBytes) {
  ByteVec bytes(32, 0);
  bytes[0] = 'z';
  // Start 5 and count 256, again lowest byte first. The count has its only set bit in the second
  // byte, so reading just the first byte would give 0.
  const ByteVec tail = {0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  auto decoded = records::decode<XraNamespaceIndexEntry>(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->namespace_, ns_field("z"));
  EXPECT_EQ(decoded->start_index, 5u);
  EXPECT_EQ(decoded->entry_count, 256u);
  const auto encoded = records::encode(*decoded);
  EXPECT_EQ(ByteVec(encoded.begin(), encoded.end()), bytes);
}

TEST(XraRecordTest, WrongMagicOrVersionInALiteralHeaderIsRefused) {
  // Each case changes one byte of the literal header. The magic is compared exactly, including
  // letter case and the final zero byte. Setting byte 7 makes the version 0x01000002 = 16777218,
  // which shows that all four bytes count and not just the lowest.
  const struct {
    std::size_t at;
    std::uint8_t value;
    std::string text;
  } cases[] = {
      {0, 'x', "Invalid magic for format: XRA"},  {3, ' ', "Invalid magic for format: XRA"},
      {4, 0x03, "Unsupported version: 3"},        {4, 0x01, "Unsupported version: 1"},
      {7, 0x01, "Unsupported version: 16777218"},
  };
  for (const auto& c : cases) {
    ByteVec file = kHeaderBytes;
    file[c.at] = c.value;
    auto opened = open_bytes(file);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(), c.text) << c.at;
  }
}

} // namespace
} // namespace quellmark_dat
