/*
 * Builds archives in memory or streams them in pieces, reads them back and compares the result
 * with the input. Entries go into build_xra_archive, or through described, PieceContents and
 * MemoryOutput into write_xra_archive; open_image then opens the image and index_of lists its
 * index. Expected orders, sizes and offsets are spelled out as numbers, so a change of layout
 * shows up here. Refused input is matched on error kind and message, and XraKeySet, which finds
 * repeated keys, is tested on its own.
 */
#include "quellmark_dat/xra_writer.hpp"

#include "quellmark_dat/archive.hpp"
#include "support/xra_bytes.hpp"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quellmark_dat {
namespace {

using posecat_test::ByteVec;
using posecat_test::to_bytes;

// Lists the entries in the order the index holds them, which the order checks below depend on. A
// failed walk throws, because gtest's ASSERT macros cannot be used in a function that returns a
// value; gtest reports the exception as a failed test.
std::vector<XraEntry> index_of(const ByteVec&, const XraReader& reader) {
  std::vector<XraEntry> out;
  auto all = reader.for_each_entry(0, reader.header().entry_count,
                                   [&](std::uint32_t, const XraEntry& e) { out.push_back(e); });
  if (!all) throw std::runtime_error(all.error().to_string());
  return out;
}

XraReader open_image(const ByteVec& image) {
  auto reader = XraReader::from_source(std::make_unique<posecat_test::MemorySource>(image));
  if (!reader) throw std::runtime_error(reader.error().to_string());
  return std::move(*reader);
}

TEST(XraWriterTest, RoundTripsEntriesInLookupOrder) {
  ByteVec big(10000);
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<std::uint8_t>(i % 7);
  const std::string long_label(32, 'L');
  // Neither namespaces nor ids are given in order, so the expected order can come only from the
  // writer's sort. One entry is empty yet asks for compression, and one uses the largest 32-bit
  // id.
  std::vector<XraWriteEntry> entries{
      {.namespace_ = "zuz/portal",
       .file_id = 0x0E000007,
       .type_id = 3,
       .contents = big,
       .compress = true,
       .level = 19},
      {.namespace_ = "zuz", .file_id = 9, .contents = to_bytes("nine")},
      {.namespace_ = "zuz/portal", .file_id = 2, .contents = to_bytes("two"), .fallback = true},
      {.namespace_ = "zuz", .file_id = 1, .contents = {}, .compress = true},
      {.namespace_ = long_label,
       .file_id = 0xFFFFFFFF,
       .contents = to_bytes("max"),
       .compress = true,
       .fallback = true},
  };
  auto image = build_xra_archive(entries);
  ASSERT_TRUE(image) << image.error().to_string();
  const XraReader reader = open_image(*image);

  const auto& h = reader.header();
  EXPECT_EQ(h.entry_count, 5u);
  // Five entries share three labels, so the metadata is 4 + 3 * 40 = 124 bytes and the index
  // starts at 24 + 124 = 148.
  EXPECT_EQ(h.metadata_size, 4u + 3 * 40);
  EXPECT_EQ(h.index_offset, 24u + h.metadata_size);

  std::vector<std::string> labels;
  for (const auto& span : reader.namespace_spans())
    labels.emplace_back(span.namespace_.as_str());
  // Labels sort by their bytes: 'L' comes before 'z', and a label comes before a longer one that
  // begins with it.
  EXPECT_EQ(labels, (std::vector<std::string>{long_label, "zuz", "zuz/portal"}));

  std::vector<std::uint32_t> ids;
  // The index takes 60 bytes an entry, so the first payload is expected at 148 + 5 * 60 = 448.
  std::uint64_t payload_end = h.index_offset + 5 * 60;
  for (const XraEntry& e : index_of(*image, reader)) {
    ids.push_back(e.file_id);
    EXPECT_EQ(e.offset, payload_end); // payloads follow the index in index order
    payload_end += e.comp_size;
  }
  EXPECT_EQ(payload_end, image->size());
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0xFFFFFFFF, 1, 9, 2, 0x0E000007}));

  for (const XraWriteEntry& e : entries) {
    auto bytes = reader.get_file_by_key({e.namespace_, e.file_id});
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    EXPECT_EQ(ByteVec(bytes->span().begin(), bytes->span().end()), e.contents);
    auto entry = reader.find_entry_in_namespace(e.namespace_, e.file_id);
    // Bit 0x01 marks compression and 0x04 the fallback, so the long-label entry has 0x05. The
    // empty entry keeps 0x01 although it has nothing to compress.
    EXPECT_EQ(entry->flags, (e.compress ? 0x01 : 0) | (e.fallback ? 0x04 : 0));
    EXPECT_EQ(entry->type_id, e.type_id);
    // The metadata reports the size before compression, 10000 for the big entry, however few bytes
    // are stored.
    EXPECT_EQ(
        reader.get_metadata_by_key({e.namespace_, e.file_id}),
        (ResourceMetadata{e.file_id, static_cast<std::uint32_t>(e.contents.size()), e.fallback}));
  }
  EXPECT_LT(reader.find_entry_in_namespace("zuz/portal", 0x0E000007)->comp_size, 200u);
}

TEST(XraWriterTest, EmptyInputIsAnEmptyArchive) {
  auto image = build_xra_archive({});
  ASSERT_TRUE(image);
  // With no entries the image is the 24-byte header alone, without even the 4 bytes the metadata
  // takes beyond its labels.
  EXPECT_EQ(image->size(), 24u);
  EXPECT_TRUE(open_image(*image).namespace_spans().empty());
}

TEST(XraWriterTest, UnsortedModeKeepsOrderWithinNamespace) {
  std::vector<XraWriteEntry> entries{{.namespace_ = "b", .file_id = 9},
                                     {.namespace_ = "a", .file_id = 3},
                                     {.namespace_ = "b", .file_id = 1},
                                     {.namespace_ = "a", .file_id = 2}};
  auto image = build_xra_archive(entries, {.sort = false});
  ASSERT_TRUE(image) << image.error().to_string();
  const XraReader reader = open_image(*image);
  std::vector<std::uint32_t> ids;
  for (const XraEntry& e : index_of(*image, reader))
    ids.push_back(e.file_id);
  // Only the order inside a namespace follows the input: a, given second, still comes first with 3
  // and 2, then b with 9 and 1.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{3, 2, 9, 1}));
  EXPECT_EQ(reader.namespace_spans()[1].start_index, 2u);
}

TEST(XraWriterTest, RefusesWhatTheReaderWouldRefuse) {
  // Messages are compared in full, so a change of wording in the writer has to be made here too.
  // Entry numbers count from 0 in input order. The label with a NUL needs an explicit length of 3,
  // since a plain literal would end at the NUL. In the UTF-8 case 0xC3 opens a two-byte sequence
  // that '(' cannot continue, and it stands at index 4, after "zuz/".
  const struct {
    const char* name;
    std::vector<XraWriteEntry> entries;
    XraWriteErrorKind kind;
    std::string text;
  } cases[] = {
      {"label too long",
       {{.namespace_ = std::string(33, 'x')}},
       XraWriteErrorKind::InvalidNamespace,
       "entry 0: Invalid namespace: namespace label '" + std::string(33, 'x') +
           "' exceeds 32 bytes"},
      {"empty label",
       {{.namespace_ = "ok"}, {.namespace_ = ""}},
       XraWriteErrorKind::InvalidNamespace,
       "entry 1: Invalid namespace: namespace label cannot be empty"},
      {"label that is not UTF-8, which opening would refuse",
       {{.namespace_ = "zuz/\xC3("}},
       XraWriteErrorKind::InvalidNamespace,
       "entry 0: Invalid namespace: namespace bytes are not valid UTF-8: invalid utf-8 sequence of "
       "1 bytes from index 4"},
      {"label with a NUL byte",
       {{.namespace_ = std::string("a\0b", 3)}},
       XraWriteErrorKind::InvalidNamespace,
       "entry 0: Invalid namespace: namespace label '" + std::string("a\0b", 3) +
           "' contains a NUL byte"},
      {"duplicate key",
       {{.namespace_ = "a", .file_id = 7},
        {.namespace_ = "b", .file_id = 7},
        {.namespace_ = "a", .file_id = 7}},
       XraWriteErrorKind::DuplicateKey,
       "duplicate entry a:0x00000007"},
      {"compression level above zstd's range",
       {{.namespace_ = "a", .file_id = 1, .compress = true},
        {.namespace_ = "a", .file_id = 2, .compress = true, .level = 1000}},
       XraWriteErrorKind::InvalidLevel,
       fmt::format("entry a:0x00000002: zstd level 1000 is not an integer from {} to {}",
                   compression_levels().min, compression_levels().max)},
      {"compression level below zstd's range",
       {{.namespace_ = "a", .file_id = 1, .compress = true, .level = -(1 << 30)}},
       XraWriteErrorKind::InvalidLevel,
       fmt::format("entry a:0x00000001: zstd level {} is not an integer from {} to {}", -(1 << 30),
                   compression_levels().min, compression_levels().max)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = build_xra_archive(c.entries);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind, c.kind);
    EXPECT_EQ(image.error().to_string(), c.text);
  }
}

TEST(XraWriterTest, DuplicatesAreFoundInEitherOrderOrAllowed) {
  // b:7 stands between the two a:7 entries and is no duplicate, because the namespace is part of
  // the key.
  const std::vector<XraWriteEntry> dup{{.namespace_ = "a", .file_id = 7},
                                       {.namespace_ = "b", .file_id = 7},
                                       {.namespace_ = "a", .file_id = 7}};
  auto unsorted = build_xra_archive(dup, {.sort = false});
  ASSERT_FALSE(unsorted);
  // The error points at the repeat, position 2, not at the first holder of the key at position 0.
  EXPECT_EQ(unsorted.error().entry, 2u);
  EXPECT_EQ(unsorted.error().to_string(), "duplicate entry a:0x00000007");
  EXPECT_TRUE(build_xra_archive(dup, {.sort = true, .reject_duplicates = false}));
}

// Either end of zstd's range is accepted, one beyond it is not; a stored
// entry's level is never looked at.
TEST(XraWriterTest, CompressionLevelsAreCheckedWhereTheyAreUsed) {
  const auto levels = compression_levels();
  // The range comes from compression_levels, so these bounds make sure that -1 below and the level
  // 19 used in the round trip lie inside it.
  EXPECT_LT(levels.min, 0);
  EXPECT_GE(levels.max, 19);
  for (const int level : {levels.min, -1, 0, 1, 3, levels.max}) {
    EXPECT_TRUE(check_compression_level(level)) << level;
    EXPECT_TRUE(build_xra_archive(
        {{.namespace_ = "a", .contents = {1, 2, 3}, .compress = true, .level = level}}))
        << level;
  }
  for (const int level : {levels.min - 1, levels.max + 1}) {
    const auto checked = check_compression_level(level);
    ASSERT_FALSE(checked) << level;
    EXPECT_EQ(checked.error().kind, XraWriteErrorKind::InvalidLevel);
    EXPECT_EQ(checked.error().level, level);
    EXPECT_EQ(checked.error().to_string(),
              fmt::format("zstd level {} is not an integer from {} to {}", level, levels.min,
                          levels.max));
  }
  EXPECT_TRUE(build_xra_archive({{.namespace_ = "a", .compress = false, .level = 1000}}));
}

// Contents given a few bytes at a time, as a pipe gives them; the entry
// at `fail_at` (input position) cannot be read part way.
class PieceContents final : public XraContents {
public:
  // Keeps a reference to the entries, which must outlive this object. The default fail_at matches
  // no position, so no read fails.
  PieceContents(const std::vector<XraWriteEntry>& entries, std::size_t fail_at = SIZE_MAX)
      : entries_(entries), fail_at_(fail_at) {}
  bool begin(std::size_t entry) override {
    at_ = entry;
    served_ = 0;
    return true;
  }
  // Returns the number of bytes copied, 0 once the entry is used up, or -1 for a failure.
  std::ptrdiff_t read(std::span<std::uint8_t> into) override {
    const ByteVec& bytes = entries_[at_].contents;
    // The first piece is still delivered, so the failure comes after some of the contents have
    // been taken.
    if (at_ == fail_at_ && served_ > 0) return -1;
    // With a large enough buffer, 10000 bytes arrive as 4093, 4093 and 1814, then 0, so a short
    // read does not mean the end.
    const std::size_t n = std::min({into.size(), bytes.size() - served_, std::size_t{4093}});
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(served_), n, into.begin());
    served_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

private:
  const std::vector<XraWriteEntry>& entries_;
  std::size_t fail_at_;
  std::size_t at_ = 0;
  std::size_t served_ = 0;
};

// An image in memory that refuses writes from `full_at` on.
class MemoryOutput final : public XraArchiveOutput {
public:
  explicit MemoryOutput(std::uint64_t full_at = UINT64_MAX) : full_at_(full_at) {}
  bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (offset + bytes.size() > full_at_) return false;
    // The image grows to the furthest byte written and does not shrink, so writes may come in any
    // order and earlier bytes can be overwritten.
    if (offset + bytes.size() > image.size()) image.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  }
  ByteVec image;

private:
  std::uint64_t full_at_;
};

// Describes the entries without their contents, in the same order: PieceContents is asked for an
// entry by its position in this list.
std::vector<XraStreamEntry> described(const std::vector<XraWriteEntry>& entries) {
  std::vector<XraStreamEntry> out;
  for (const XraWriteEntry& e : entries)
    out.push_back({e.namespace_, e.file_id, e.type_id, e.compress, e.fallback, e.level});
  return out;
}

TEST(XraStreamWriterTest, ContentsReadInPiecesGiveTheSameArchive) {
  ByteVec text(300000);
  // 31 and 19 share no factor, so the index runs through all 19 characters before it repeats: 0,
  // 12, 5 and so on.
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<std::uint8_t>("pieces of a stream "[(i * 31) % 19]);
  const std::vector<XraWriteEntry> entries{
      {.namespace_ = "zuz", .file_id = 5, .type_id = 2, .contents = text, .compress = true},
      {.namespace_ = "zuz", .file_id = 1, .contents = text, .fallback = true},
      {.namespace_ = "a", .file_id = 3, .contents = {}, .compress = true},
      {.namespace_ = "a", .file_id = 2, .contents = to_bytes("plain")},
  };
  // Adds a namespace that has no entries; with a and zuz it makes the three spans expected below.
  const XraWriteOptions options{.namespaces = {"empty"}};
  auto whole = build_xra_archive(entries, options);
  ASSERT_TRUE(whole) << whole.error().to_string();

  PieceContents contents(entries);
  MemoryOutput output;
  auto written = write_xra_archive(described(entries), contents, output, options);
  ASSERT_TRUE(written) << written.error().to_string();

  // Same namespaces, keys, flags and contents; compressed bytes may differ.
  const XraReader a = open_image(*whole);
  const XraReader b = open_image(output.image);
  EXPECT_EQ(b.namespace_spans().size(), 3u);
  const auto a_index = index_of(*whole, a);
  const auto b_index = index_of(output.image, b);
  ASSERT_EQ(a_index.size(), b_index.size());
  for (std::size_t i = 0; i < a_index.size(); ++i) {
    EXPECT_EQ(a_index[i].namespace_, b_index[i].namespace_);
    EXPECT_EQ(a_index[i].file_id, b_index[i].file_id);
    EXPECT_EQ(a_index[i].type_id, b_index[i].type_id);
    EXPECT_EQ(a_index[i].size, b_index[i].size);
    EXPECT_EQ(a_index[i].flags, b_index[i].flags);
  }
  for (const XraWriteEntry& e : entries) {
    auto bytes = b.get_file_by_key({e.namespace_, e.file_id});
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    EXPECT_EQ(ByteVec(bytes->span().begin(), bytes->span().end()), e.contents);
  }
  EXPECT_LT(b.find_entry_in_namespace("zuz", 5)->comp_size, 2000u);
}

TEST(XraStreamWriterTest, AFailedReadOrWriteNamesWhatFailed) {
  const std::vector<XraWriteEntry> entries{
      {.namespace_ = "a", .file_id = 1, .contents = ByteVec(10000, 7)},
      {.namespace_ = "a", .file_id = 2, .contents = ByteVec(10000, 8), .compress = true},
  };
  {
    // Position 1 is the entry with id 2, the one the message has to name.
    PieceContents contents(entries, 1);
    MemoryOutput output;
    auto written = write_xra_archive(described(entries), contents, output);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, XraWriteErrorKind::ContentsFailed);
    EXPECT_EQ(written.error().to_string(), "cannot read the contents of a:0x00000002");
  }
  {
    PieceContents contents(entries);
    // The first entry is stored uncompressed and holds 10000 bytes, so no archive with it fits in
    // 5000.
    MemoryOutput output(5000);
    auto written = write_xra_archive(described(entries), contents, output);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, XraWriteErrorKind::OutputFailed);
    EXPECT_EQ(written.error().to_string(), "cannot write the archive");
  }
}

TEST(XraKeySetTest, ReportsTheFirstPositionOfARepeatedKey) {
  // insert takes a namespace, an id and the caller's position, and gives back the position of the
  // first insert of that key, or nullopt for a new one.
  XraKeySet keys;
  const auto a = *ResourceNamespace::new_("a");
  const auto b = *ResourceNamespace::new_("b");
  EXPECT_EQ(keys.insert(a, 7, 1), std::nullopt);
  EXPECT_EQ(keys.insert(b, 7, 2), std::nullopt);
  EXPECT_EQ(keys.insert(a, 8, 3), std::nullopt);
  EXPECT_EQ(keys.insert(a, 7, 4), std::optional<std::size_t>(1));
  // Still 1, not 4: a repeat does not replace the remembered position.
  EXPECT_EQ(keys.insert(a, 7, 5), std::optional<std::size_t>(1));
  EXPECT_EQ(keys.insert(b, 8, 6), std::nullopt);
  // Keys given out of order are remembered as well as ascending ones.
  EXPECT_EQ(keys.insert(a, 8, 7), std::optional<std::size_t>(3));
  EXPECT_EQ(keys.insert(a, 1, 8), std::nullopt);
  EXPECT_EQ(keys.insert(a, 1, 9), std::optional<std::size_t>(8));
  // Inserts ids 1100 down to 1001, each with its own position, which the next loop expects to get
  // back.
  for (std::uint32_t id = 100; id > 0; --id)
    EXPECT_EQ(keys.insert(b, 1000 + id, id), std::nullopt);
  for (std::uint32_t id = 1; id <= 100; ++id) {
    EXPECT_EQ(keys.insert(b, 1000 + id, 0), std::optional<std::size_t>(id));
  }
}

} // namespace
} // namespace quellmark_dat
