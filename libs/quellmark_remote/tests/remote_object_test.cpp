/*
 * Drives a RemoteObject by handing it answers through take(), then reads them back through
 * RemoteFile without any network. The first accepted answer fixes the size and ETag that later
 * answers must match, and a failure sticks to the object. In planning mode the reads fail but are
 * noted, and take_misses() turns them into the ranges to fetch.
 */
#include "remote_file.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace quellmark_remote {
namespace {

using quellmark_dat::IoError;

// An object whose answers the test hands over itself: nothing is fetched.
std::shared_ptr<RemoteObject> object(std::optional<std::uint64_t> size) {
  // Small limits keep the range arithmetic of the planning test easy to follow.
  RemoteConfig config;
  config.min_fetch = 100;
  config.merge_gap = 50;
  return std::make_shared<RemoteObject>(std::make_shared<Session>(config), "http://h/x.xra",
                                        "http://h/x.xra", false, size);
}

// Each byte holds the low eight bits of its own offset, so a read shows where its data came from:
// offset 150 holds 150, and offset 500 would hold 244.
Fetched answer(std::uint64_t first, std::uint64_t length, std::uint64_t total, std::string etag) {
  Fetched fetched{std::vector<std::uint8_t>(length), first, total, std::move(etag)};
  std::iota(fetched.body.begin(), fetched.body.end(), static_cast<std::uint8_t>(first));
  return fetched;
}

TEST(RemoteObject, FirstAnswerPinsTheVersionAndAnotherEndsEveryRead) {
  auto remote = object(std::nullopt);
  ASSERT_TRUE(remote->take(answer(0, 16, 1000, "\"a\"")));
  EXPECT_EQ(remote->size(), 1000u);
  // Once an ETag is pinned, later requests carry it as If-Match, so the server can refuse a newer
  // version itself.
  EXPECT_EQ(remote->request(ByteRange{16, 4}).if_match, "\"a\"");

  const auto changed = remote->take(answer(500, 16, 1000, "\"b\""));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "http://h/x.xra: changed while reading (ETag \"a\" became \"b\")");
  // Bytes fetched before the change are not served either.
  std::array<std::uint8_t, 4> buffer{};
  // Offset 0 lies in the first piece, which was accepted, yet the read must give the stored
  // failure: mixing versions is worse than failing.
  const auto read = RemoteFile(remote).read_exact_at_compat(buffer, 0);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), IoError::remote(changed.error()));
}

// A size known beforehand is pinned before any answer arrives, so even the first answer can
// conflict with it.
TEST(RemoteObject, ASizeOtherThanTheListedOneIsAChange) {
  auto remote = object(1000);
  const auto changed = remote->take(answer(0, 16, 1200, "\"a\""));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "http://h/x.xra: changed while reading (its size was 1000, now 1200)");
}

// The error passed to take() is both reported by that call and kept, word for word, for later
// readers.
TEST(RemoteObject, AFailedFetchIsTheObjectsFailure) {
  auto remote = object(1000);
  EXPECT_FALSE(remote->take(std::unexpected(std::string("http://h/x.xra: timed out"))));
  EXPECT_EQ(remote->failure(), "http://h/x.xra: timed out");
}

// The pieces overlap: 0 to 199 and 100 to 109. Offset 150 is past the end of the piece that starts
// nearest before it, so a lookup that tried only that piece would miss the larger one.
TEST(RemoteObject, ReadsComeFromAnyPieceThatHoldsThem) {
  auto remote = object(1000);
  ASSERT_TRUE(remote->take(answer(0, 200, 1000, "\"a\"")));
  ASSERT_TRUE(remote->take(answer(100, 10, 1000, "\"a\"")));
  RemoteFile file(remote);
  std::array<std::uint8_t, 4> buffer{};
  ASSERT_TRUE(file.read_exact_at_compat(buffer, 150));
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 4>{150, 151, 152, 153}));
  // The last byte wanted, 109, is also the last of the short piece, which checks the inclusive
  // end.
  ASSERT_TRUE(file.read_exact_at_compat(buffer, 106));
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 4>{106, 107, 108, 109}));
  // Past the end is the end of the file, as for a local one.
  const auto past = file.read_exact_at_compat(buffer, 998);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), IoError::unexpected_eof());
}

TEST(RemoteObject, PlannedReadsAreMergedGrownAndClipped) {
  auto remote = object(1000);
  remote->set_planning(true);
  RemoteFile file(remote);
  std::array<std::uint8_t, 10> buffer{};
  // The offsets are out of order on purpose, as the misses must come back sorted. Each read fails
  // because nothing has been fetched.
  for (const std::uint64_t at : {300u, 0u, 130u, 990u, 600u})
    EXPECT_FALSE(file.read_exact_at_compat(std::span(buffer).first(at == 990 ? 10 : 4), at));
  const auto misses = remote->take_misses();
  // 0 and 130 lie within the gap of each other once grown to 100 bytes; 990
  // is clipped to the object's end.
  ASSERT_EQ(misses.size(), 4u);
  // The grown ranges 0 to 99 and 130 to 229 are 30 bytes apart, within the gap of 50, and join
  // into 230 bytes. The next starts at 300, 70 bytes further on, and stays separate.
  EXPECT_EQ(misses[0].first, 0u);
  EXPECT_EQ(misses[0].length, 230u);
  EXPECT_EQ(misses[1].first, 300u);
  EXPECT_EQ(misses[1].length, 100u);
  EXPECT_EQ(misses[2].first, 600u);
  EXPECT_EQ(misses[3].first, 990u);
  EXPECT_EQ(misses[3].length, 10u);
  // Taking the misses also clears them, so the same ranges are not planned twice.
  EXPECT_TRUE(remote->take_misses().empty());
}

} // namespace
} // namespace quellmark_remote
