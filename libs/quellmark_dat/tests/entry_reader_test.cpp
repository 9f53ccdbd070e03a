#include "quellmark_dat/entry_reader.hpp"
#include "quellmark_dat/xra_writer.hpp"
#include "support/xra_bytes.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace quellmark_dat {
namespace {

using posecat_test::ByteVec;
using posecat_test::ns_field;
using posecat_test::raw_entry;
using posecat_test::RawNamespaceRecord;
using posecat_test::ScriptedSource;
using posecat_test::to_bytes;
using posecat_test::XraAssembly;

constexpr std::string_view kNs = "zuz/portal";

// An archive of one entry 0x2A whose stored bytes are `stored`; its index
// record gets `size` and `flags`, and `comp_size` unless the payload's
// own length is wanted.
struct OneEntry {
  XraReader reader;
  XraEntry entry;
};

OneEntry one_entry(const ByteVec& stored, std::uint32_t size, std::uint8_t flags,
                   ScriptedSource::ReadFault fault = nullptr) {
  const RawNamespaceRecord record{ns_field(kNs), 0, 1};
  XraAssembly a = XraAssembly::standard(posecat_test::encode_namespace_block({&record, 1}),
                                        {raw_entry(kNs, 0x2A, 0, size, 0, flags)});
  a.add_payload(0, stored);
  auto source = std::make_unique<ScriptedSource>(a.bytes());
  ScriptedSource* raw = source.get();
  auto reader = XraReader::from_source(std::move(source));
  if (!reader) throw std::runtime_error(reader.error().to_string());
  raw->read_fault = std::move(fault);
  auto entry = reader->find_entry_in_namespace(kNs, 0x2A);
  if (!entry) throw std::runtime_error(entry.error().to_string());
  return {std::move(*reader), *entry};
}

// Everything the reader gives, each piece checked against the limit and
// the reported position; the error text when it fails.
struct Drained {
  ByteVec contents;
  std::string error;
};

Drained drain(const XraReader& reader, const XraEntry& entry, EntryReadLimits limits = {}) {
  Drained out;
  auto opened = EntryReader::open(reader, entry, limits);
  if (!opened) {
    out.error = opened.error().to_string();
    return out;
  }
  EntryReader& pieces = *opened;
  for (;;) {
    EXPECT_EQ(pieces.position(), out.contents.size());
    auto piece = pieces.next();
    if (!piece) {
      out.error = piece.error().to_string();
      // Asked again, it gives the same error rather than going on.
      auto again = pieces.next();
      EXPECT_EQ(again ? "no error" : again.error().to_string(), out.error);
      return out;
    }
    if (piece->empty()) break;
    EXPECT_LE(piece->size(), limits.piece_size);
    out.contents.insert(out.contents.end(), piece->begin(), piece->end());
  }
  EXPECT_EQ(out.contents.size(), pieces.size());
  // The end stays the end.
  auto after = pieces.next();
  EXPECT_TRUE(after && after->empty());
  return out;
}

ByteVec text_of(std::size_t n) {
  ByteVec data(n);
  for (std::size_t i = 0; i < n; ++i)
    data[i] = static_cast<std::uint8_t>('a' + (i * 7 + i / 13) % 26);
  return data;
}

// Whatever the stored bytes, the stream gives what the whole read gives:
// the same contents, or the same error.
TEST(EntryReaderTest, GivesWhatTheWholeReadGives) {
  const ByteVec text = text_of(5000);
  const ByteVec frame = posecat_test::zstd_frame(text);
  ByteVec cut = frame;
  cut.resize(cut.size() - 5);
  ByteVec flipped = frame;
  flipped[flipped.size() / 2] ^= 0xFF;
  ByteVec trailing = frame;
  trailing.insert(trailing.end(), {1, 2, 3});
  const ByteVec halves[] = {ByteVec(text.begin(), text.begin() + 2000),
                            ByteVec(text.begin() + 2000, text.end())};
  ByteVec skippable = {0x50, 0x2A, 0x4D, 0x18, 3, 0, 0, 0, 'x', 'y', 'z'};
  skippable.insert(skippable.end(), frame.begin(), frame.end());
  const std::uint8_t kZstd = XraEntry::kCompressed;
  const struct {
    const char* name;
    ByteVec stored;
    std::uint32_t size;
    std::uint8_t flags;
  } cases[] = {
      {"plain", text, 5000, 0},
      {"plain, empty", {}, 0, 0},
      {"plain, size field unlike the stored length", text, 7, 0},
      {"one sized frame", frame, 5000, kZstd},
      {"one frame without its size", posecat_test::zstd_frame_without_size(text), 5000, kZstd},
      {"two frames", posecat_test::zstd_frames(halves), 5000, kZstd},
      {"a skippable frame first", skippable, 5000, kZstd},
      {"no stored bytes, no contents", {}, 0, kZstd},
      {"no stored bytes, contents promised", {}, 10, kZstd},
      {"fewer bytes than size", frame, 5001, kZstd},
      {"more bytes than size", frame, 4999, kZstd},
      {"more bytes than a size of 0", frame, 0, kZstd},
      {"frame cut short", cut, 5000, kZstd},
      {"damaged frame", flipped, 5000, kZstd},
      {"bytes after the frame", trailing, 5000, kZstd},
      {"not zstd", to_bytes("garbage garbage garbage"), 23, kZstd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [reader, entry] = one_entry(c.stored, c.size, c.flags);
    auto whole = reader.read_entry_data(entry);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{4096}, EntryReadLimits{}.piece_size}) {
      SCOPED_TRACE(piece);
      const Drained streamed = drain(reader, entry, {.piece_size = piece});
      if (whole) {
        EXPECT_EQ(streamed.error, "");
        EXPECT_EQ(streamed.contents, ByteVec(whole->span().begin(), whole->span().end()));
      } else {
        EXPECT_EQ(streamed.error, whole.error().to_string());
      }
    }
  }
}

TEST(EntryReaderTest, RangeAndReadFailuresAreTheWholeReadsErrors) {
  const ByteVec text = text_of(3000);
  {
    SCOPED_TRACE("stored range past the file's end");
    auto [reader, entry] = one_entry(text, 3000, 0);
    entry.comp_size += 1;
    auto opened = EntryReader::open(reader, entry);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(), reader.read_entry_data(entry).error().to_string());
  }
  {
    SCOPED_TRACE("a read that fails in the middle");
    auto reads = std::make_shared<int>(0);
    const auto [reader, entry] =
        one_entry(posecat_test::zstd_frame(text), 3000, XraEntry::kCompressed,
                  [reads](std::uint64_t, std::size_t size) -> std::optional<IoError> {
                    // The third piece of stored bytes.
                    if (size == 5 && ++*reads == 3) return IoError::from_errno(EIO);
                    return std::nullopt;
                  });
    const Drained streamed = drain(reader, entry, {.piece_size = 5});
    EXPECT_EQ(streamed.error, "IO error: Input/output error (os error 5)");
  }
}

TEST(EntryReaderTest, RefusesAWindowOverTheLimit) {
  const ByteVec text = text_of(1000);
  const auto [reader, entry] =
      one_entry(posecat_test::zstd_frame_with_window(text, 24), 1000, XraEntry::kCompressed);

  const Drained refused = drain(reader, entry);
  EXPECT_EQ(refused.error, "Other error: zstd window too large in 0x0000002A: a frame needs "
                           "16777216 bytes, over the limit of 8388608 (window log 23)");
  const Drained low = drain(reader, entry, {.window_log_max = 20});
  EXPECT_EQ(low.error, "Other error: zstd window too large in 0x0000002A: a frame needs 16777216 "
                       "bytes, over the limit of 1048576 (window log 20)");

  // Raised to the frame's need, the entry reads.
  const Drained raised = drain(reader, entry, {.window_log_max = 24});
  EXPECT_EQ(raised.error, "");
  EXPECT_EQ(raised.contents, text);
  // The whole read decompresses into a buffer of its own and needs no
  // window: it reads the entry as before.
  auto whole = reader.read_entry_data(entry);
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_EQ(ByteVec(whole->span().begin(), whole->span().end()), text);
}

TEST(EntryReaderTest, LimitsOutsideTheirRangeAreRefused) {
  const auto [reader, entry] = one_entry(to_bytes("abc"), 3, 0);
  const struct {
    EntryReadLimits limits;
    std::string error;
  } cases[] = {
      {{.window_log_max = 9}, "Other error: window log limit 9 is not from 10 to 31"},
      {{.window_log_max = 32}, "Other error: window log limit 32 is not from 10 to 31"},
      {{.piece_size = 0}, "Other error: piece size 0"},
  };
  for (const auto& c : cases) {
    auto opened = EntryReader::open(reader, entry, c.limits);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(), c.error);
  }
  EXPECT_TRUE(EntryReader::open(reader, entry, {.window_log_max = 10}));
  EXPECT_TRUE(EntryReader::open(reader, entry, {.window_log_max = 31}));
}

TEST(EntryReaderTest, SkipsAheadOnlyInAPlainEntry) {
  const ByteVec text = text_of(100);
  const auto [reader, entry] = one_entry(text, 100, 0);
  auto pieces = EntryReader::open(reader, entry, {.piece_size = 10});
  ASSERT_TRUE(pieces);
  ASSERT_TRUE(pieces->next());
  EXPECT_FALSE(pieces->skip_to(5));   // behind the position
  EXPECT_FALSE(pieces->skip_to(101)); // past the end
  ASSERT_TRUE(pieces->skip_to(95));
  EXPECT_EQ(pieces->position(), 95u);
  auto tail = pieces->next();
  ASSERT_TRUE(tail);
  EXPECT_EQ(ByteVec(tail->begin(), tail->end()), ByteVec(text.begin() + 95, text.end()));
  ASSERT_TRUE(pieces->skip_to(100));
  auto end = pieces->next();
  EXPECT_TRUE(end && end->empty());

  const auto [zreader, zentry] =
      one_entry(posecat_test::zstd_frame(text), 100, XraEntry::kCompressed);
  auto packed = EntryReader::open(zreader, zentry);
  ASSERT_TRUE(packed);
  EXPECT_FALSE(packed->skip_to(50));
  EXPECT_EQ(packed->position(), 0u);
}

// A reader moved from one place to another goes on where it was.
TEST(EntryReaderTest, MovedReaderGoesOn) {
  const ByteVec text = text_of(3000);
  const auto [reader, entry] =
      one_entry(posecat_test::zstd_frame(text), 3000, XraEntry::kCompressed);
  auto opened = EntryReader::open(reader, entry, {.piece_size = 1000});
  ASSERT_TRUE(opened);
  auto first = opened->next();
  ASSERT_TRUE(first);
  ByteVec got(first->begin(), first->end());
  EntryReader moved = std::move(*opened);
  for (;;) {
    auto piece = moved.next();
    ASSERT_TRUE(piece) << piece.error().to_string();
    if (piece->empty()) break;
    got.insert(got.end(), piece->begin(), piece->end());
  }
  EXPECT_EQ(got, text);
}

// The writer's highest levels would pick a window over the readers'
// default for a large entry; what it writes must stream with the default.
TEST(EntryReaderTest, WhatTheWriterCompressesFitsTheDefaultWindow) {
  const ByteVec big = text_of((std::size_t{9} << 20) + 12345);
  for (const int level : {19, 22}) {
    SCOPED_TRACE(level);
    auto image = build_xra_archive({{.namespace_ = std::string(kNs),
                                     .file_id = 1,
                                     .contents = big,
                                     .compress = true,
                                     .level = level}});
    ASSERT_TRUE(image) << image.error().to_string();
    auto reader =
        XraReader::from_source(std::make_unique<posecat_test::MemorySource>(std::move(*image)));
    ASSERT_TRUE(reader);
    auto entry = reader->find_entry_in_namespace(kNs, 1);
    ASSERT_TRUE(entry);
    const Drained streamed = drain(*reader, *entry);
    EXPECT_EQ(streamed.error, "");
    EXPECT_TRUE(streamed.contents == big);
  }
}

} // namespace
} // namespace quellmark_dat
