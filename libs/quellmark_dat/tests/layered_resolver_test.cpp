/*
 * Checks how a stack of resource sources settles on one copy of a key: the first regular copy, or
 * else the first fallback copy. Most tests build a Stack of fake sources with scripted answers,
 * take a resolver from it, and compare both the result and the shared log of calls, which shows
 * who was asked and in what order. The log keeps growing, so it has to be cleared before a second
 * call is checked by itself. The last test runs the same choice over real archive readers with
 * injected damage and read faults.
 */
#include "quellmark_dat/layered_resolver.hpp"

#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/xra_writer.hpp"
#include "support/xra_bytes.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <stdexcept>

namespace quellmark_dat {
namespace {

using posecat_test::ByteVec;

// The one key the fakes can hold. Its file id appears in the expected messages as eight hex
// digits, 0E000007.
constexpr ResourceKey kKey{"zuz/portal", 0x0E000007};

// A source holding at most the one key, logging every call as "<name>.meta"
// or "<name>.file" into a shared log.
class FakeSource final : public ResourceSource {
public:
  struct Holding {
    bool fallback = false;
    // An error stored here leaves the metadata lookup working and makes only the read fail, so a
    // source can be chosen and then not deliver.
    std::expected<std::string, DatError> file = std::string();
    bool lookup_fails = false; // the lookup itself fails with an I/O error
  };

  // An empty holding means the source does not have the key. The log is kept by reference and must
  // outlive the source.
  FakeSource(std::string name, std::optional<Holding> holding, std::vector<std::string>& log)
      : name_(std::move(name)), holding_(std::move(holding)), log_(log) {}

  // The call is logged before anything is checked, so unsuccessful reads show up too. The holds
  // test also guards the uses of holding_ after it, which would otherwise dereference an empty
  // optional.
  std::expected<Bytes, DatError> get_file_by_key(const ResourceKey& key) const override {
    log_.push_back(name_ + ".file");
    if (!holds(key)) return std::unexpected(DatError::not_found(key.file_id));
    if (!holding_->file) return std::unexpected(holding_->file.error());
    const std::string& text = *holding_->file;
    return Bytes::copy_of({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override {
    log_.push_back(name_ + ".meta");
    if (!holds(key)) return std::nullopt;
    // The second member is the length of the source's name, so that metadata shows who answered:
    // "A" gives 1 and "BB" gives 2.
    return ResourceMetadata{key.file_id, static_cast<std::uint32_t>(name_.size()),
                            holding_->fallback};
  }
  // Depends on the label alone; a source with no holding also says yes to it.
  bool has_namespace(std::string_view label) const override { return label == kKey.namespace_; }
  std::expected<std::optional<ResourceMetadata>, DatError>
  lookup_metadata(const ResourceKey& key) const override {
    // A scripted failure is logged as ".lookup" and returned as an error. Otherwise the call goes
    // through get_metadata_by_key and is logged as ".meta", with an empty optional meaning that
    // the lookup worked and the key is not held.
    if (holding_ && holding_->lookup_fails) {
      log_.push_back(name_ + ".lookup");
      return std::unexpected(DatError::io(IoError::from_errno(EIO)));
    }
    return get_metadata_by_key(key);
  }

private:
  bool holds(const ResourceKey& key) const {
    return holding_ && key.namespace_ == kKey.namespace_ && key.file_id == kKey.file_id;
  }
  std::string name_;
  std::optional<Holding> holding_;
  // Being a reference, this can be appended to from the const methods above.
  std::vector<std::string>& log_;
};

using Holding = FakeSource::Holding;

// Owns the log that its fakes write to. The fakes refer to this object's log member, so do not
// copy or move a Stack after add, and keep it alive as long as its resolvers are used.
struct Stack {
  std::vector<std::string> log;
  std::vector<SharedResourceSource> sources;

  // The order of the calls is the order of the layers, first added first asked.
  Stack& add(std::string name, std::optional<Holding> holding) {
    sources.push_back(std::make_shared<FakeSource>(std::move(name), std::move(holding), log));
    return *this;
  }
  // Resolvers made from one Stack share its fakes, and so write to the same log.
  LayeredResourceResolver resolver() const { return LayeredResourceResolver(sources); }
};

std::string file_text(const LayeredResourceResolver& resolver, ResourceKey key = kKey) {
  auto bytes = resolver.get_file_by_key(key);
  if (!bytes) return "error: " + bytes.error().to_string();
  // Copies the text out, since bytes is gone once the function returns.
  return std::string(bytes->view());
}

TEST(LayeredResolverTest, NoSourcesMeansNotFound) {
  const LayeredResourceResolver resolver({});
  EXPECT_FALSE(resolver.get_metadata_by_key(kKey));
  EXPECT_EQ(file_text(resolver), "error: File ID 0E000007 not found in provider");
  Stack stack;
  stack.add("A", std::nullopt).add("B", std::nullopt);
  EXPECT_EQ(file_text(stack.resolver()), "error: File ID 0E000007 not found in provider");
  // Neither source claimed the key, so no ".file" call was made.
  EXPECT_EQ(stack.log, (std::vector<std::string>{"A.meta", "B.meta"}));
}

TEST(LayeredResolverTest, FirstNonFallbackWinsAndLaterSourcesAreNotAsked) {
  Stack stack;
  stack.add("A", Holding{false, "from A"}).add("B", Holding{false, "from B"});
  const auto resolver = stack.resolver();
  EXPECT_EQ(file_text(resolver), "from A");
  EXPECT_EQ(stack.log, (std::vector<std::string>{"A.meta", "A.file"}));
  // Cleared so that the next comparison shows the metadata call alone, without the two entries of
  // the read above.
  stack.log.clear();
  EXPECT_EQ(resolver.get_metadata_by_key(kKey), (ResourceMetadata{kKey.file_id, 1, false}));
  EXPECT_EQ(stack.log, std::vector<std::string>{"A.meta"});
}

// A's fallback copy is only a candidate, so the search goes on past the source without the key
// until BB offers a regular copy. A.file is never called, and the size 2 in the metadata is the
// length of "BB".
TEST(LayeredResolverTest, NonFallbackBeatsAnEarlierFallback) {
  Stack stack;
  stack.add("A", Holding{true, "from A"})
      .add("none", std::nullopt)
      .add("BB", Holding{false, "from BB"});
  const auto resolver = stack.resolver();
  EXPECT_EQ(file_text(resolver), "from BB");
  EXPECT_EQ(stack.log, (std::vector<std::string>{"A.meta", "none.meta", "BB.meta", "BB.file"}));
  EXPECT_EQ(resolver.get_metadata_by_key(kKey), (ResourceMetadata{kKey.file_id, 2, false}));
}

// BB has to be asked although A already has a copy, because a regular copy there would win. Only
// after the last lookup is A read.
TEST(LayeredResolverTest, FirstFallbackWinsAmongFallbacks) {
  Stack stack;
  stack.add("A", Holding{true, "from A"}).add("BB", Holding{true, "from BB"});
  const auto resolver = stack.resolver();
  EXPECT_EQ(file_text(resolver), "from A");
  EXPECT_EQ(stack.log, (std::vector<std::string>{"A.meta", "BB.meta", "A.file"}));
  EXPECT_EQ(resolver.get_metadata_by_key(kKey), (ResourceMetadata{kKey.file_id, 1, true}));
}

// The choice rests on metadata, before any read. When the read of A then fails, its error is the
// result, although B has a good copy.
TEST(LayeredResolverTest, ChosenSourceFailureIsFinal) {
  Stack stack;
  stack.add("A", Holding{false, std::unexpected(DatError::corruption("bad range"))})
      .add("B", Holding{false, "from B"});
  EXPECT_EQ(file_text(stack.resolver()), "error: Corruption detected: bad range");
  EXPECT_EQ(stack.log, (std::vector<std::string>{"A.meta", "A.file"}));

  // The same holds among fallbacks: A is chosen first and its error stands. The 7 in the message
  // comes from the scripted error, not from kKey.
  Stack fallback;
  fallback.add("A", Holding{true, std::unexpected(DatError::decompression_failed(7))})
      .add("B", Holding{true, "from B"});
  EXPECT_EQ(file_text(fallback.resolver()), "error: Failed to recover compressed file 00000007");
}

const Holding kFailing{.lookup_fails = true};

// Where a failed lookup could change the answer, the serving decision is
// that failure, not another copy.
TEST(ServingTest, AFailedLookupBeforeTheAnswerIsTheAnswer) {
  struct Case {
    const char* name;
    std::vector<std::optional<Holding>> stack;
    // Position in the stack of the source that the reported error must name.
    std::size_t failing;
  };
  // In the second case A has a fallback copy, but B could have held a regular one that beats it,
  // so B's failure is the answer and neither A nor C is served. In the third, the failure keeps
  // the result from being a plain "not held".
  const Case cases[] = {
      {"before a regular copy", {kFailing, Holding{false, "B"}}, 0},
      {"after a fallback copy", {Holding{true, "A"}, kFailing, Holding{false, "C"}}, 1},
      {"with no holder at all", {std::nullopt, kFailing}, 1},
  };
  for (const Case& c : cases) {
    Stack stack;
    for (std::size_t i = 0; i < c.stack.size(); ++i)
      stack.add(std::string(1, static_cast<char>('A' + i)), c.stack[i]);
    const auto serving = stack.resolver().serving(kKey);
    ASSERT_FALSE(serving.has_value()) << c.name;
    EXPECT_EQ(serving.error().source, c.failing) << c.name;
    EXPECT_EQ(serving.error().error.to_string(), "IO error: Input/output error (os error 5)");
  }
}

TEST(ServingTest, ReasonsHoldersAndWhatLaterFailuresLeaveOut) {
  Stack stack;
  stack.add("A", Holding{true, "A"})
      .add("B", std::nullopt)
      .add("C", Holding{false, "C"})
      .add("D", kFailing)
      .add("E", Holding{false, "E"});
  const auto resolver = stack.resolver();

  // Only what decides is asked: D and E are not.
  const auto deciding = resolver.serving(kKey);
  ASSERT_TRUE(deciding.has_value());
  // Positions count every layer, so C is 2 although B holds nothing; holders lists only A and C.
  EXPECT_EQ(deciding->served, 2u);
  EXPECT_EQ(deciding->reason, ServingReason::FirstRegularCopy);
  EXPECT_EQ(describe(deciding->reason), "first regular copy");
  ASSERT_EQ(deciding->holders.size(), 2u);
  // A and C both have names of length 1, so the false fallback flag is what shows that C's
  // metadata was returned.
  EXPECT_EQ(deciding->served_holding().metadata, (ResourceMetadata{kKey.file_id, 1, false}));
  EXPECT_EQ(stack.log, (std::vector<std::string>{"A.meta", "B.meta", "C.meta"}));

  // Every holder: D's failure cannot change the answer, so it is noted.
  const auto all = resolver.serving(kKey, HolderScope::All);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->served, 2u);
  ASSERT_EQ(all->holders.size(), 3u);
  // The third holder is E at position 4, since B has no copy and D goes into unread instead.
  EXPECT_EQ(all->holders[2].source, 4u);
  ASSERT_EQ(all->unread.size(), 1u);
  EXPECT_EQ(all->unread[0].source, 3u);

  Stack fallbacks;
  fallbacks.add("A", std::nullopt).add("B", Holding{true, "B"}).add("C", Holding{true, "C"});
  const auto fallback = fallbacks.resolver().serving(kKey, HolderScope::All);
  ASSERT_TRUE(fallback.has_value());
  // B is at position 1; C's equal fallback copy comes later and loses.
  EXPECT_EQ(fallback->served, 1u);
  EXPECT_EQ(fallback->reason, ServingReason::FirstFallbackCopy);
  EXPECT_EQ(describe(fallback->reason), "first fallback copy");

  const auto none = LayeredResourceResolver({}).serving(kKey);
  // Having no holder at all is a successful answer with nothing served, not an error.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->served);
}

// The same rules over real archives: a lookup that fails with an I/O error
// counts as not holding; a damaged entry chosen to deliver is reported.
TEST(LayeredResolverTest, OverArchives) {
  auto image = build_xra_archive(
      {{.namespace_ = "zuz/portal", .file_id = kKey.file_id, .contents = {'o', 'k'}}});
  ASSERT_TRUE(image);
  const auto open = [](std::unique_ptr<FileExtPolyfill> source) -> SharedResourceSource {
    auto reader = XraReader::from_source(std::move(source));
    // Throws because a gtest ASSERT cannot be used in a lambda that returns a value.
    if (!reader) throw std::runtime_error(reader.error().to_string());
    return std::make_shared<XraReader>(std::move(*reader));
  };

  // Index reads fail after opening (all opening reads are not 60 bytes).
  auto flaky = std::make_unique<posecat_test::ScriptedSource>(*image);
  flaky->read_fault = [](std::uint64_t, std::size_t size) {
    return size == 60 ? std::optional(IoError::from_errno(EIO)) : std::nullopt;
  };
  const SharedResourceSource good = open(std::make_unique<posecat_test::MemorySource>(*image));
  const LayeredResourceResolver io_first({open(std::move(flaky)), good});
  // Reading through the resolver skips the failed lookup and takes the next layer, where serving
  // would have reported the failure.
  EXPECT_EQ(file_text(io_first), "ok");

  ByteVec cut = *image;
  cut.pop_back(); // the payload now runs one byte past the end
  // The index is still whole, so the cut archive claims the key and is chosen; good is not tried
  // after the read fails.
  const LayeredResourceResolver damaged_first(
      {open(std::make_unique<posecat_test::MemorySource>(cut)), good});
  // Compares the first 49 characters only, leaving the rest of the message open.
  EXPECT_EQ(file_text(damaged_first).substr(0, 49),
            "error: Corruption detected: Entry range out of bo");

  // An invalid label: absent everywhere, so NotFound; the source itself says why.
  const ResourceKey bad{std::string_view("zuz\0portal", 10), kKey.file_id};
  EXPECT_FALSE(io_first.get_metadata_by_key(bad));
  EXPECT_EQ(file_text(io_first, bad), "error: File ID 0E000007 not found in provider");
  EXPECT_EQ(good->get_file_by_key(bad).error().kind(), DatErrorKind::InvalidNamespace);
}

} // namespace
} // namespace quellmark_dat
