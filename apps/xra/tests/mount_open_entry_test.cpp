/*
 * Checks how OpenEntry serves reads at any offset of one archive entry, and how often it starts
 * decompression over. The fixture packs the same text twice into one archive, compressed as id 1
 * and plain as id 2, so each read can be held against the matching slice of contents. The count
 * from starts() then tells whether the stream was carried on or begun again.
 */
#include "content_fixture.hpp"

#include "mount/open_entry.hpp"

#include <gtest/gtest.h>
#include <random>

namespace xra_test {
namespace {

using xra::mount::kStreamPiece;
using xra::mount::OpenEntry;

class OpenEntryTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The fixed seed gives the same text in each run. The text spans more than five stream pieces,
    // so reads have to cross piece boundaries.
    std::mt19937 random(7);
    while (contents.size() < 5 * kStreamPiece + 123)
      contents += "line " + std::to_string(random() % 1000000) + "\n";
    const auto archive =
        write_archive(dir, "in.xra", {entry("zuz", 1, contents, true), entry("zuz", 2, contents)});
    auto opened = quellmark_dat::XraReader::open(archive);
    ASSERT_TRUE(opened) << opened.error().to_string();
    reader = std::make_shared<const quellmark_dat::XraReader>(std::move(*opened));
    ASSERT_TRUE((compressed = reader->find_entry_in_namespace("zuz", 1)).has_value());
    ASSERT_TRUE((plain = reader->find_entry_in_namespace("zuz", 2)).has_value());
  }

  std::string read(OpenEntry& open, std::uint64_t offset, std::size_t size) {
    auto bytes = open.read(offset, size, buffer);
    EXPECT_TRUE(bytes) << bytes.error().to_string();
    if (!bytes) return {};
    // The bytes are copied out, so a result does not depend on buffer, which the next read is
    // handed again.
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }

  posecat_test::TempDir dir;
  std::string contents;
  std::shared_ptr<const quellmark_dat::XraReader> reader;
  std::expected<quellmark_dat::XraEntry, quellmark_dat::DatError> compressed, plain;
  std::vector<std::uint8_t> buffer;
};

// Front to back in the kernel's read sizes, the stream starts once.
TEST_F(OpenEntryTest, SequentialReadsDecompressOnce) {
  OpenEntry open(reader, *compressed);
  std::string all;
  for (std::uint64_t at = 0; at < contents.size(); at += 4096 * 3)
    all += read(open, at, 4096 * 3);
  EXPECT_TRUE(all == contents);
  EXPECT_EQ(open.starts(), 1u);
  EXPECT_EQ(read(open, contents.size(), 10), "");
}

// Only a read that starts before where the last one ended may start the
// stream over, and then once.
TEST_F(OpenEntryTest, ABackwardReadRestartsOnce) {
  OpenEntry open(reader, *compressed);
  std::mt19937 random(11);
  std::uint64_t backward = 0;
  std::uint64_t last_end = 0;
  for (int i = 0; i < 30; ++i) {
    const std::uint64_t at = random() % contents.size();
    const std::size_t size = 1 + random() % (2 * kStreamPiece);
    EXPECT_TRUE(read(open, at, size) == contents.substr(at, size)) << at << " " << size;
    // If the last read ended at 5000, a read at 4999 counts as backward and one at 5000 or later
    // does not. The bound below adds one for the first start.
    if (at < last_end) ++backward;
    last_end = std::min<std::uint64_t>(at + size, contents.size());
  }
  EXPECT_GE(open.starts(), 1u);
  EXPECT_LE(open.starts(), backward + 1);
}

TEST_F(OpenEntryTest, PlainEntriesAreReadWhereTheyLie) {
  OpenEntry open(reader, *plain);
  EXPECT_EQ(read(open, 5, 100), contents.substr(5, 100));
  // Only 3 bytes are left here, so a request for 100 must come back short and not fail.
  EXPECT_EQ(read(open, contents.size() - 3, 100), contents.substr(contents.size() - 3));
  EXPECT_EQ(open.starts(), 0u);
}

} // namespace
} // namespace xra_test
