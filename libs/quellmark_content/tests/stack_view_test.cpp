/*
 * Small archives are written to a temporary directory, opened as an ordered list of sources, and
 * walked in two ways: the merged view yields each key with the copy that serves it, and the
 * conflict scan yields the keys that more than one archive holds. Helpers turn each result into a
 * line of text, so expected values show key, serving archive and holders at once. The scan is
 * checked through both of its interfaces and against conflicts derived from the view. Further
 * cases cover ids that do not ascend and the order of sources taken from a repository.
 */
#include "content_fixtures.hpp"

#include "quellmark_content/conflict_scan.hpp"
#include "quellmark_content/resolved_view.hpp"
#include "support/xra_bytes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace quellmark_content {
namespace {

using quellmark_dat::ServingReason;
using quellmark_dat::XraWriteEntry;
using test::archive_image;
using test::bytes_of;
using test::describe;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An entry of `label` and `id`; its contents name the archive, so the test
// sees which copy served.
XraWriteEntry entry(std::string label, std::uint32_t id, std::string_view archive,
                    bool fallback = false) {
  return {.namespace_ = std::move(label),
          .file_id = id,
          .contents = bytes_of(archive),
          .fallback = fallback};
}

// Archives written into a directory and opened as a view's sources, in the
// order given.
class Stack {
public:
  void add(const std::string& name, std::vector<XraWriteEntry> entries) {
    add_image(name, archive_image(std::move(entries)));
  }
  // Takes raw bytes, so tests can add an archive whose ids are out of order. A failed ASSERT_TRUE
  // leaves only this method: the source is then not added, and the calling test goes on.
  void add_image(const std::string& name, const std::vector<std::uint8_t>& image) {
    const auto path = dir_.write(name + ".xra", image);
    auto reader = quellmark_dat::XraReader::open(path);
    ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
    // The bare name becomes the shown text, so expected lines read "top" rather than a temporary
    // path. Copies of the source list share one open reader.
    sources_.push_back({name, std::make_shared<const quellmark_dat::XraReader>(std::move(*reader)),
                        path.native()});
  }
  const std::vector<ViewSource>& sources() const { return sources_; }
  const posecat_test::TempDir& dir() const { return dir_; }

private:
  // Members are destroyed in reverse order, so the stack lets go of its readers before the
  // directory object goes.
  posecat_test::TempDir dir_;
  std::vector<ViewSource> sources_;
};

// One served key as "label:id from archive (holders)".
std::string served_line(const ResolvedView& view, const ServedEntry& served) {
  std::string line = std::string(served.namespace_->as_str()) + ":" +
                     std::to_string(served.entry.file_id) + " from " +
                     view.source(served.source).shown + " (";
  // holders() takes no key and describes the entry the view stands on, so the line has to be built
  // before the view moves on. A "*" marks a fallback copy.
  for (const HeldEntry& held : view.holders())
    line += view.source(held.source).shown + (held.entry.fallback() ? "*" : "") + " ";
  // Overwrites the space left by the last holder: "(top* mid low " ends as "(top* mid low)". This
  // relies on at least one holder.
  line.back() = ')';
  if (served.reason == ServingReason::FirstFallbackCopy) line += " fallback";
  return line;
}

std::vector<std::string> walk(std::vector<ViewSource> sources) {
  ResolvedView view(std::move(sources));
  std::vector<std::string> lines;
  for (;;) {
    auto served = view.next();
    // The message is evaluated only when the check fails, so error() is not called on a successful
    // result.
    EXPECT_TRUE(served.has_value()) << describe(served.error());
    // A failed result and an empty one both end the walk, but only the failure has marked the test
    // as failed. Lines gathered so far are returned either way.
    if (!served || !*served) return lines;
    lines.push_back(served_line(view, **served));
  }
}

TEST(ResolvedViewTest, MergesKeysInByteOrderAndServesAsTheResolverWould) {
  Stack stack;
  // Namespace bytes first ("B" < "a"), then file ids; a regular copy
  // serves ahead of an earlier fallback one.
  stack.add("top", {entry("a/x", 2, "top", true), entry("a/x", 5, "top"), entry("B/y", 9, "top")});
  stack.add("mid", {entry("a/x", 2, "mid"), entry("a/x", 3, "mid", true)});
  stack.add("low", {entry("a/x", 2, "low"), entry("a/x", 3, "low", true), entry("a/x", 7, "low")});

  // All three archives hold a/x:2; the copy in "top" is a fallback, so "mid", the first regular
  // one, serves. For a/x:3 both copies are fallbacks, and the earlier one wins.
  EXPECT_THAT(walk(stack.sources()), ElementsAre("B/y:9 from top (top)",                //
                                                 "a/x:2 from mid (top* mid low)",       //
                                                 "a/x:3 from mid (mid* low*) fallback", //
                                                 "a/x:5 from top (top)",                //
                                                 "a/x:7 from low (low)"));
}

TEST(ResolvedViewTest, OneArchiveAndNoneAreWalkedAlike) {
  Stack stack;
  stack.add("only",
            {entry("n/a", 1, "only"), entry("n/a", 4, "only", true), entry("n/b", 2, "only")});
  EXPECT_THAT(walk(stack.sources()),
              ElementsAre("n/a:1 from only (only)", "n/a:4 from only (only*) fallback",
                          "n/b:2 from only (only)"));
  // With no sources, the first next() must report the end rather than an error.
  EXPECT_TRUE(walk({}).empty());
}

TEST(ResolvedViewTest, IdsThatDoNotAscendAreAnErrorNamingTheArchive) {
  Stack stack;
  stack.add("fine", {entry("zuz/a", 1, "fine")});
  const std::uint32_t ids[] = {1, 5, 3};
  stack.add_image("unsorted", posecat_test::archive_with_ids("zuz/a", ids));

  ResolvedView view(stack.sources());
  std::optional<Error> failure;
  // The error may come on any call, before or after entries are served. The limit keeps a view
  // that neither ends nor fails from looping forever.
  for (int i = 0; i < 10 && !failure; ++i) {
    auto served = view.next();
    if (!served)
      failure = served.error();
    else if (!*served)
      break;
  }
  ASSERT_TRUE(failure.has_value());
  // Positions count from zero: in 1, 5, 3 the id 3 at index 2 follows the larger 5.
  EXPECT_EQ(failure->message(), "unsorted: the file ids of namespace zuz/a do not ascend at index "
                                "2, so lookups miss entries (see xra verify)");
}

// A conflict as "label:id served-archive reason [holders]".
using ConflictLine = std::string;

ConflictLine conflict_line(const ConflictScan& scan, const Conflict& c) {
  // served is a position in copies, not a source number, so the source is found in two steps. For
  // copies [b c] served by b, served is 0 whichever place b has in the stack.
  std::string line = std::string(c.namespace_->as_str()) + ":" + std::to_string(c.file_id) + " " +
                     scan.source(c.copies[c.served].source).shown + " " +
                     std::string(quellmark_dat::describe(c.reason)) + " [";
  for (const ConflictCopy& copy : c.copies)
    line += scan.source(copy.source).shown + (copy.entry->fallback() ? "*" : "") + " ";
  line.back() = ']';
  return line;
}

std::vector<ConflictLine> scan_next(std::vector<ViewSource> sources) {
  ConflictScan scan(std::move(sources));
  std::vector<ConflictLine> lines;
  // One object is reused for all calls, so each conflict is turned into text before next() fills
  // it again.
  Conflict c;
  for (;;) {
    auto more = scan.next(c);
    EXPECT_TRUE(more.has_value()) << describe(more.error());
    if (!more || !*more) return lines;
    lines.push_back(conflict_line(scan, c));
  }
}

std::vector<ConflictLine> scan_each(std::vector<ViewSource> sources) {
  ConflictScan scan(std::move(sources));
  std::vector<ConflictLine> lines;
  // The callback's lines are kept even when the scan fails later; the error shows only in the
  // final result.
  auto done = scan.each([&](const Conflict& c) { lines.push_back(conflict_line(scan, c)); });
  EXPECT_TRUE(done.has_value()) << describe(done.error());
  return lines;
}

// The conflicts worked out from the resolved view's holders: what every
// path of the scan must agree with.
std::vector<ConflictLine> conflicts_by_view(std::vector<ViewSource> sources) {
  // Copied rather than moved, because the lines below still look up names in sources.
  ResolvedView view(sources);
  std::vector<ConflictLine> lines;
  for (;;) {
    auto served = view.next();
    EXPECT_TRUE(served.has_value());
    if (!served || !*served) return lines;
    // A key with a single holder is served but is no conflict.
    if (view.holders().size() < 2) continue;
    std::string line = std::string((*served)->namespace_->as_str()) + ":" +
                       std::to_string((*served)->entry.file_id) + " " +
                       sources[(*served)->source].shown + " " +
                       std::string(quellmark_dat::describe((*served)->reason)) + " [";
    for (const HeldEntry& held : view.holders())
      line += sources[held.source].shown + (held.entry.fallback() ? "*" : "") + " ";
    line.back() = ']';
    lines.push_back(line);
  }
}

TEST(ConflictScanTest, TwoArchivesFindEveryKeyBothHoldWithTheServingCopy) {
  Stack stack;
  // Every pair of fallback flags, keys only one side holds between them,
  // and a namespace only the second archive has.
  stack.add("one", {entry("n/a", 1, "one"), entry("n/a", 2, "one", true), entry("n/a", 3, "one"),
                    entry("n/a", 4, "one", true), entry("n/a", 6, "one"), entry("n/c", 1, "one")});
  stack.add("two", {entry("n/a", 1, "two"), entry("n/a", 2, "two"), entry("n/a", 3, "two", true),
                    entry("n/a", 4, "two", true), entry("n/a", 5, "two"), entry("n/b", 1, "two"),
                    entry("n/c", 1, "two", true)});

  // n/a:5, n/a:6 and n/b:1 are missing because one archive alone holds each. In n/a:2 the later
  // archive serves, since the earlier copy is a fallback.
  const std::vector<ConflictLine> expected = {
      "n/a:1 one first regular copy [one two]",  "n/a:2 two first regular copy [one* two]",
      "n/a:3 one first regular copy [one two*]", "n/a:4 one first fallback copy [one* two*]",
      "n/c:1 one first regular copy [one two*]",
  };
  EXPECT_EQ(scan_next(stack.sources()), expected);
  EXPECT_EQ(scan_each(stack.sources()), expected);
  EXPECT_EQ(conflicts_by_view(stack.sources()), expected);
}

TEST(ConflictScanTest, AnyOtherNumberOfArchivesAgreesWithTheView) {
  Stack stack;
  stack.add("a", {entry("n/x", 1, "a", true), entry("n/x", 2, "a")});
  stack.add("b", {entry("n/x", 1, "b", true), entry("n/x", 3, "b")});
  stack.add("c", {entry("n/x", 1, "c"), entry("n/x", 2, "c", true), entry("n/x", 3, "c")});

  // In n/x:1 the last archive serves because both earlier copies are fallbacks.
  const std::vector<ConflictLine> expected = {"n/x:1 c first regular copy [a* b* c]",
                                              "n/x:2 a first regular copy [a c*]",
                                              "n/x:3 b first regular copy [b c]"};
  EXPECT_EQ(scan_next(stack.sources()), expected);
  EXPECT_EQ(scan_each(stack.sources()), expected);
  EXPECT_EQ(conflicts_by_view(stack.sources()), expected);

  // A conflict needs two holders, so one archive or none gives an empty result without an error.
  std::vector<ViewSource> one = {stack.sources()[0]};
  EXPECT_TRUE(scan_next(one).empty());
  EXPECT_TRUE(scan_next({}).empty());
}

TEST(ConflictScanTest, AFaultyIndexStopsTheScanWithItsError) {
  Stack stack;
  stack.add("fine", {entry("zuz/a", 3, "fine")});
  const std::uint32_t ids[] = {3, 2};
  stack.add_image("unsorted", posecat_test::archive_with_ids("zuz/a", ids));

  ConflictScan scan(stack.sources());
  auto done = scan.each([](const Conflict&) {});
  ASSERT_FALSE(done.has_value());
  EXPECT_THAT(done.error().message(), HasSubstr("unsorted: the file ids of namespace zuz/a"));
}

// The order of the ids is checked a block at a time, several records a
// step: a break is found, and named, wherever it lies in the block.
TEST(ResolvedViewTest, IdsOutOfOrderAreNamedWhereverTheyBreak) {
  // Index 0 has no predecessor to break against, and 12 is the last of the thirteen ids.
  for (const std::uint32_t at : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 12u}) {
    // Ids must rise strictly, so an equal neighbour is as wrong as a lower one.
    for (const bool repeated : {false, true}) {
      SCOPED_TRACE(std::to_string(at) + (repeated ? " repeated" : " lower"));
      std::vector<std::uint32_t> ids;
      for (std::uint32_t i = 0; i < 13; ++i)
        ids.push_back(10 * (i + 1));
      // With at = 4, the 50 becomes 40 or 39 after a 40. The following 60 is still larger, so this
      // is the only break.
      ids[at] = repeated ? ids[at - 1] : ids[at - 1] - 1;
      Stack stack;
      stack.add_image("unsorted", posecat_test::archive_with_ids("zuz/a", ids));
      ResolvedView view(stack.sources());
      // The very first step must fail, even when the break lies at the last id.
      auto first = view.advance();
      ASSERT_FALSE(first.has_value());
      // The comma ends the number, so "index 1," cannot match a message about index 12.
      EXPECT_THAT(first.error().message(),
                  HasSubstr("do not ascend at index " + std::to_string(at) + ","));
    }
  }
}

TEST(ViewSourcesTest, FollowTheMountOrder) {
  posecat_test::TempDir dir;
  dir.write("a.xra", test::archive_with_namespaces({"ns/a"}));
  dir.write("b.xra", test::archive_with_namespaces({"ns/b1", "ns/b2"}));
  auto repository = ContentRepository::from_xra_dir(dir.path());
  ASSERT_TRUE(repository.has_value()) << describe(repository.error());

  const std::vector<ViewSource> sources = view_sources(*repository);
  // One source per archive, not per namespace: b.xra holds two namespaces and still counts once.
  ASSERT_EQ(sources.size(), 2u);
  // b.xra comes ahead of a.xra, the reverse of name order.
  EXPECT_EQ(sources[0].shown, test::shown(dir / "b.xra"));
  EXPECT_EQ(sources[0].native, (dir / "b.xra").native());
  // The source uses the repository's own reader instead of opening the file again.
  EXPECT_EQ(sources[0].reader, repository->sources()[0].reader());
  EXPECT_EQ(sources[1].shown, test::shown(dir / "a.xra"));
}

} // namespace
} // namespace quellmark_content
