#include "content_fixture.hpp"

#include "support/xra_bytes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace xra_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every archive holds both namespaces, so they mount in name order.
// zuz/a:1  1a fallback, 2b regular (compressed), 3c regular: 2b serves.
// zuz/b:5  1a regular, 2b fallback: 1a serves.
// zuz/b:6  3c fallback, 4d fallback: 3c serves as the first fallback copy.
class ConflictsTest : public ::testing::Test {
protected:
  ConflictsTest() {
    fs::create_directory(dir / "stack");
    write_archive(
        dir, "stack/1a.xra",
        {entry("zuz/a", 1, "a1", false, true), entry("zuz/a", 2, "a2"), entry("zuz/b", 5, "b5!")});
    write_archive(dir, "stack/2b.xra",
                  {entry("zuz/a", 1, "bbbb", true), entry("zuz/b", 5, "b", false, true),
                   entry("zuz/b", 9, "x")});
    write_archive(
        dir, "stack/3c.xra",
        {entry("zuz/a", 1, "ccccc"), entry("zuz/a", 3, "c"), entry("zuz/b", 6, "c6", false, true)});
    write_archive(dir, "stack/4d.xra",
                  {entry("zuz/a", 7, "d"), entry("zuz/b", 6, "d6d", false, true)});
  }
  std::string stack() const { return (dir / "stack").string(); }
  std::string in_stack(std::string_view name) const { return (dir / "stack" / name).string(); }
  posecat_test::TempDir dir;
};

TEST_F(ConflictsTest, ListsEveryKeyHeldTwiceInKeyOrderWithTheServingCopyAndItsReason) {
  auto result = xra({"conflicts", stack()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const auto a = in_stack("1a.xra"), b = in_stack("2b.xra"), c = in_stack("3c.xra"),
             d = in_stack("4d.xra");
  EXPECT_EQ(result.out, "zuz/a:0x00000001 is held by 3 of 4 mounted archives:\n"
                        "  " +
                            a +
                            "  size 2  fallback\n"
                            "* " +
                            b +
                            "  size 4  compressed\n"
                            "  " +
                            c +
                            "  size 5  -\n"
                            "served by " +
                            b +
                            ": first regular copy, shadowing 2 copies\n"
                            "\n"
                            "zuz/b:0x00000005 is held by 2 of 4 mounted archives:\n"
                            "* " +
                            a +
                            "  size 3  -\n"
                            "  " +
                            b +
                            "  size 1  fallback\n"
                            "served by " +
                            a +
                            ": first regular copy, shadowing 1 copy\n"
                            "\n"
                            "zuz/b:0x00000006 is held by 2 of 4 mounted archives:\n"
                            "* " +
                            c +
                            "  size 2  fallback\n"
                            "  " +
                            d +
                            "  size 3  fallback\n"
                            "served by " +
                            c +
                            ": first fallback copy, shadowing 1 copy\n"
                            "\n"
                            "3 keys are held by more than one of 4 mounted archives\n");
}

TEST_F(ConflictsTest, JsonCarriesTheSameFactsAndACount) {
  auto result = xra({"conflicts", "--json", stack()});
  ASSERT_EQ(result.status, 0) << result.err;
  const json doc = json::parse(result.out);
  EXPECT_EQ(doc.at("count"), 3);
  const json& list = doc.at("conflicts");
  ASSERT_EQ(list.size(), 3u);

  struct Expected {
    std::string label, id, served_by, reason;
    std::vector<std::tuple<std::string, int, bool, bool>>
        holders; // archive, size, compressed, fallback
  };
  const std::vector<Expected> expected = {
      {"zuz/a",
       "0x00000001",
       in_stack("2b.xra"),
       "first regular copy",
       {{in_stack("1a.xra"), 2, false, true},
        {in_stack("2b.xra"), 4, true, false},
        {in_stack("3c.xra"), 5, false, false}}},
      {"zuz/b",
       "0x00000005",
       in_stack("1a.xra"),
       "first regular copy",
       {{in_stack("1a.xra"), 3, false, false}, {in_stack("2b.xra"), 1, false, true}}},
      {"zuz/b",
       "0x00000006",
       in_stack("3c.xra"),
       "first fallback copy",
       {{in_stack("3c.xra"), 2, false, true}, {in_stack("4d.xra"), 3, false, true}}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].label + ":" + expected[i].id);
    const json& item = list[i];
    EXPECT_EQ(item.at("key").at("namespace"), expected[i].label);
    EXPECT_EQ(item.at("key").at("file_id"), expected[i].id);
    EXPECT_EQ(item.at("served_by"), expected[i].served_by);
    EXPECT_EQ(item.at("reason"), expected[i].reason);
    ASSERT_EQ(item.at("holders").size(), expected[i].holders.size());
    int serving = 0;
    for (std::size_t h = 0; h < expected[i].holders.size(); ++h) {
      const json& holder = item.at("holders")[h];
      const auto& [archive, size, compressed, fallback] = expected[i].holders[h];
      EXPECT_EQ(holder.at("archive"), archive);
      EXPECT_EQ(holder.at("size"), size);
      EXPECT_EQ(holder.at("compressed"), compressed);
      EXPECT_EQ(holder.at("fallback"), fallback);
      if (holder.at("serves") == true) {
        ++serving;
        EXPECT_EQ(archive, expected[i].served_by);
      }
    }
    EXPECT_EQ(serving, 1);
  }
}

TEST_F(ConflictsTest, NoConflictIsSuccessInBothForms) {
  for (const std::string& path : {in_stack("2b.xra"), in_stack("4d.xra")}) {
    auto text = xra({"conflicts", path});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "no key is held by more than one of 1 mounted archive\n");
    auto doc = xra({"conflicts", "--json", path});
    EXPECT_EQ(doc.status, 0) << doc.err;
    const json parsed = json::parse(doc.out);
    EXPECT_EQ(parsed.at("count"), 0);
    EXPECT_TRUE(parsed.at("conflicts").empty());
  }
}

TEST_F(ConflictsTest, HostileLabelsStayTextInJson) {
  // A right-to-left override, a quote and U+2028 in one label held twice.
  const std::string label = "zuz/\xE2\x80\xAE\"q\xE2\x80\xA8";
  fs::create_directory(dir / "hostile");
  write_archive(dir, "hostile/a.xra", {entry(label, 1, "a")});
  write_archive(dir, "hostile/b.xra", {entry(label, 1, "b", false, true)});
  auto result = xra({"conflicts", "--json", (dir / "hostile").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  const json doc = json::parse(result.out);
  EXPECT_EQ(doc.at("conflicts").at(0).at("key").at("namespace"), label);
  EXPECT_EQ(doc.at("count"), 1);
}

TEST_F(ConflictsTest, AMountFailureIsReported) {
  auto result = xra({"conflicts", (dir / "missing.xra").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("failed to open XRA path"), std::string::npos) << result.err;
}

} // namespace
} // namespace xra_test

namespace xra_test {
namespace {

// One archive's copy of a key, as a test wrote it.
struct Held {
  std::string path;
  std::size_t size;
  bool fallback;
};
using Holders = std::map<std::pair<std::string, std::uint32_t>, std::vector<Held>>;

// The listing of the keys held more than once, worked out here key by key
// from the serving rule.
std::string listing(const Holders& holders, std::size_t archives) {
  std::string expected;
  int shared = 0;
  for (const auto& [key, held] : holders) {
    if (held.size() < 2) continue;
    ++shared;
    std::size_t served = held.size();
    for (std::size_t i = 0; i < held.size() && served == held.size(); ++i)
      if (!held[i].fallback) served = i;
    const bool regular = served < held.size();
    if (!regular) served = 0;
    if (shared > 1) expected += "\n";
    expected += fmt::format("{}:0x{:08X} is held by {} of {} mounted archives:\n", key.first,
                            key.second, held.size(), archives);
    for (std::size_t i = 0; i < held.size(); ++i) {
      expected += fmt::format("{} {}  size {}  {}\n", i == served ? '*' : ' ', held[i].path,
                              held[i].size, held[i].fallback ? "fallback" : "-");
    }
    expected += fmt::format("served by {}: {}, shadowing {} cop{}\n", held[served].path,
                            regular ? "first regular copy" : "first fallback copy", held.size() - 1,
                            held.size() == 2 ? "y" : "ies");
  }
  expected +=
      fmt::format("\n{} keys are held by more than one of {} mounted archives\n", shared, archives);
  return expected;
}

// A wide stack of overlapping archives, checked against the serving rule
// worked out here key by key: the merge must list every shared key once,
// in key order, with its holders in mount order.
TEST(ConflictsWideStack, EveryKeyHeldTwiceIsListedWithItsServingCopy) {
  posecat_test::TempDir dir;
  fs::create_directory(dir.path() / "stack");
  constexpr int kArchives = 40;
  const std::vector<std::string> labels = {"zuz/a", "zuz/b", "zuz/c"};
  Holders holders;
  std::mt19937 rng(18);
  for (int a = 0; a < kArchives; ++a) {
    // Every archive holds all three namespaces, so they mount in name order.
    const std::string name = fmt::format("stack/{:02}.xra", a);
    const std::string path = (dir.path() / name).string();
    std::vector<quellmark_dat::XraWriteEntry> entries;
    for (const std::string& label : labels) {
      std::set<std::uint32_t> ids = {static_cast<std::uint32_t>(rng() % 30)};
      for (int k = 0; k < 4; ++k)
        ids.insert(static_cast<std::uint32_t>(rng() % 30));
      for (const std::uint32_t id : ids) {
        const std::string contents(1 + rng() % 9, 'x');
        const bool fallback = rng() % 3 == 0;
        entries.push_back(entry(label, id, contents, false, fallback));
        holders[{label, id}].push_back({path, contents.size(), fallback});
      }
    }
    write_archive(dir, name, std::move(entries));
  }

  auto result = xra({"conflicts", (dir.path() / "stack").string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, listing(holders, kArchives));
}

// Two archives, the usual stack, walked in step: thousands of keys per
// namespace, so the walk crosses index blocks at different keys on each
// side; long stretches of conflicts alike but for their ids, broken by a
// size or a fallback copy; a namespace only one archive holds, and keys
// only one holds.
TEST(ConflictsPair, EveryKeyBothHoldIsListedWithItsServingCopy) {
  posecat_test::TempDir dir;
  fs::create_directory(dir.path() / "pair");
  Holders holders;
  std::mt19937 rng(29);
  std::vector<std::string> paths;
  for (const char* name : {"pair/1.xra", "pair/2.xra"}) {
    const std::string path = (dir.path() / name).string();
    paths.push_back(path);
    std::vector<quellmark_dat::XraWriteEntry> entries;
    // Both hold zuz/a and zuz/c, so they mount in name order.
    const std::vector<std::string> labels =
        paths.size() == 1 ? std::vector<std::string>{"zuz/a", "zuz/b", "zuz/c"}
                          : std::vector<std::string>{"zuz/a", "zuz/c"};
    for (const std::string& label : labels) {
      for (std::uint32_t id = 0; id < 9000; ++id) {
        if (rng() % 10 == 0) continue;
        const std::string contents(rng() % 200 == 0 ? 2 : 1, 'x');
        const bool fallback = rng() % 150 == 0;
        entries.push_back(entry(label, id, contents, false, fallback));
        holders[{label, id}].push_back({path, contents.size(), fallback});
      }
    }
    write_archive(dir, name, std::move(entries));
  }

  const std::string expected = listing(holders, 2);
  auto result = xra({"conflicts", (dir.path() / "pair").string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, expected);

  auto as_json = xra({"conflicts", "--json", (dir.path() / "pair").string()});
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  const json doc = json::parse(as_json.out);
  const json& list = doc.at("conflicts");
  std::size_t i = 0;
  for (const auto& [key, held] : holders) {
    if (held.size() < 2) continue;
    ASSERT_LT(i, list.size());
    const json& item = list[i++];
    SCOPED_TRACE(fmt::format("{}:{}", key.first, key.second));
    EXPECT_EQ(item.at("key").at("namespace"), key.first);
    EXPECT_EQ(item.at("key").at("file_id"), fmt::format("0x{:08X}", key.second));
    const std::size_t served = held[0].fallback && !held[1].fallback ? 1 : 0;
    EXPECT_EQ(item.at("served_by"), paths[served]);
    ASSERT_EQ(item.at("holders").size(), 2u);
    for (std::size_t h = 0; h < 2; ++h) {
      EXPECT_EQ(item.at("holders")[h].at("size"), held[h].size);
      EXPECT_EQ(item.at("holders")[h].at("fallback"), held[h].fallback);
    }
  }
  EXPECT_EQ(i, list.size());
  EXPECT_EQ(doc.at("count"), i);
}

// Two archives alike in thousands of keys a namespace, whose text goes out
// many times more than is written at once: each stretch of conflicts alike
// but for their ids is listed whole, across index blocks and around one
// conflict unlike the rest and a namespace only one archive holds.
TEST(ConflictsPair, LongStretchesAlikeAreListedWhole) {
  posecat_test::TempDir dir;
  fs::create_directory(dir.path() / "pair");
  Holders holders;
  for (const char* name : {"pair/1.xra", "pair/2.xra"}) {
    const std::string path = (dir.path() / name).string();
    const bool second = !holders.empty();
    std::vector<quellmark_dat::XraWriteEntry> entries;
    // The first holds one namespace more, so it mounts first.
    for (const std::string label : {"zuz/a", "zuz/b", "zuz/c"}) {
      if (second && label == "zuz/b") continue;
      for (std::uint32_t id = 0; id < 6000; ++id) {
        const std::string contents(second && label == "zuz/a" && id == 2500 ? 2 : 1, 'x');
        entries.push_back(entry(label, id, contents));
        holders[{label, id}].push_back({path, contents.size(), false});
      }
    }
    write_archive(dir, name, std::move(entries));
  }

  auto result = xra({"conflicts", (dir.path() / "pair").string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, listing(holders, 2));
}

// The walk in step checks the order of the ids as the merged walk does.
TEST(ConflictsPair, IdsOutOfOrderAreTrouble) {
  posecat_test::TempDir dir;
  fs::create_directory(dir.path() / "pair");
  const std::uint32_t sorted[] = {1, 2, 3};
  const std::uint32_t unsorted[] = {1, 3, 2};
  dir.write("pair/1.xra", posecat_test::archive_with_ids("zuz", sorted));
  const auto bad = dir.write("pair/2.xra", posecat_test::archive_with_ids("zuz", unsorted));
  auto result = xra({"conflicts", (dir.path() / "pair").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(bad.string() + ": the file ids of namespace zuz do not ascend at "
                                           "index 2, so lookups miss entries (see xra verify)"),
            std::string::npos)
      << result.err;
}

} // namespace
} // namespace xra_test
