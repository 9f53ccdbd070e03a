// Replays the saved fuzz inputs (crashes found by the fuzzer and a few
// corpus inputs that reach deep paths) through the fuzz target bodies, so
// the sanitizer build checks them on every test run.
#include "../../../fuzz/targets.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Only regular files directly inside the target's directory are returned; subdirectories are not
// entered. directory_iterator gives no fixed order and throws when the directory does not exist,
// so a missing directory ends the test with an exception, while an empty one gives an empty list.
std::vector<fs::path> regression_inputs(const std::string& target) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(POSECAT_FUZZ_REGRESSIONS) / target)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

// Binary mode keeps line-ending bytes as they are on platforms that translate text files. A stream
// that did not open reads as having no bytes.
std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Feeds each saved input of one target to the body. An empty directory counts as a failure,
// because the loop would otherwise pass without running anything.
void replay(const std::string& target,
            const std::function<void(std::span<const std::uint8_t>)>& body) {
  const auto files = regression_inputs(target);
  ASSERT_FALSE(files.empty()) << "no saved inputs for " << target;
  for (const auto& file : files) {
    // Adds the file name to a failure reported while this input runs, which is how one input among
    // many is identified.
    SCOPED_TRACE(file.filename().string());
    // The vector must stay alive during the call, since the body gets only a span over it.
    const auto bytes = read_all(file);
    body(bytes);
  }
}

TEST(FuzzRegression, Archive) {
  // Without the fuzzer's malloc limit every declared size is read, so the
  // inputs saved for huge sizes run their whole path.
  replay("archive", [](std::span<const std::uint8_t> bytes) {
    posecat_fuzz::fuzz_archive(bytes, UINT32_MAX);
  });
}

// True if the entry's stored bytes lie wholly within a file of len bytes. The offset is checked
// first so that the subtraction cannot wrap. With len 100, offset 90 and comp_size 20, 20 is more
// than the 10 bytes left, so the entry is outside; offset 100 with comp_size 0 is still inside.
bool in_file(const quellmark_dat::XraEntry& e, std::uint64_t len) {
  return e.offset <= len && e.comp_size <= len - e.offset;
}

// Each saved archive shows what its name says, so that the replay above
// runs that path and a renamed or regenerated input cannot quietly stop
// doing so.
TEST(FuzzRegression, ArchiveInputsShowWhatTheyAreNamedFor) {
  using quellmark_dat::XraEntry;
  using quellmark_dat::XraReader;
  using Entries = std::vector<XraEntry>;
  const auto any = [](const Entries& entries, const auto& pred) {
    return std::any_of(entries.begin(), entries.end(), pred);
  };
  // Maps a saved file's name to the property its archive must have. The predicates get the opened
  // reader, its entries and the file length in bytes.
  const std::map<std::string, std::function<bool(const XraReader&, const Entries&, std::uint64_t)>>
      named = {
          {"compressed-beyond-file",
           [&](const XraReader&, const Entries& es, std::uint64_t len) {
             return any(es, [&](const XraEntry& e) { return e.compressed() && !in_file(e, len); });
           }},
          {"compressed-in-range",
           [&](const XraReader&, const Entries& es, std::uint64_t len) {
             return any(es, [&](const XraEntry& e) { return e.compressed() && in_file(e, len); });
           }},
          {"empty-contents",
           [&](const XraReader&, const Entries& es, std::uint64_t len) {
             return any(es, [&](const XraEntry& e) { return e.comp_size == 0 && in_file(e, len); });
           }},
          {"fallback-beyond-file",
           [&](const XraReader&, const Entries& es, std::uint64_t len) {
             return any(es, [&](const XraEntry& e) { return e.fallback() && !in_file(e, len); });
           }},
          {"huge-declared-size-table",
           [&](const XraReader& r, const Entries&, std::uint64_t len) {
             // The conditions must hold for this one table entry, not for entries in general:
             // compressed, fully inside the file and declaring a size above the limit. The test of
             // table comes first because the rest dereference it.
             auto table = r.find_entry_in_namespace(quellmark_dat::kChatPoseTableNamespace,
                                                    quellmark_dat::kChatPoseTableFileId);
             return table && table->compressed() && in_file(*table, len) &&
                    table->size > posecat_fuzz::kMaxDecompressedSize;
           }},
          {"mixed-flags-out-of-range",
           [&](const XraReader&, const Entries& es, std::uint64_t len) {
             // The set drops repeated values, so flags 0, 0, 1 leave two members and count as
             // mixed.
             std::set<std::uint8_t> flags;
             for (const XraEntry& e : es)
               flags.insert(e.flags);
             return flags.size() > 1 &&
                    any(es, [&](const XraEntry& e) { return !in_file(e, len); });
           }},
          {"namespaces",
           [&](const XraReader& r, const Entries& es, std::uint64_t len) {
             // Wants at least three namespaces and no entry outside the file.
             return r.namespace_spans().size() >= 3 &&
                    !any(es, [&](const XraEntry& e) { return !in_file(e, len); });
           }},
      };
  // Inputs that must not open, with the reason.
  const std::map<std::string, std::string> refused = {
      {"namespace-trailing-data",
       "Invalid namespace: namespace bytes must be zero-padded without embedded trailing data"},
  };

  for (const auto& file : regression_inputs("archive")) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    const auto bytes = read_all(file);
    auto reader = XraReader::from_source(std::make_unique<posecat_test::MemorySource>(bytes));
    // Refused names are handled first, because there is no reader to list entries from; the exact
    // error text shows that the input fails for the stated reason.
    if (const auto it = refused.find(name); it != refused.end()) {
      ASSERT_FALSE(reader);
      EXPECT_EQ(reader.error().to_string(), it->second);
      continue;
    }
    const auto it = named.find(name);
    // A saved input listed in neither map fails here, so adding a file means adding its property
    // or its refusal. The check also has to precede the use of it->second.
    ASSERT_NE(it, named.end()) << "say what this input is for";
    ASSERT_TRUE(reader) << reader.error().to_string();
    Entries entries;
    auto all =
        reader->for_each_entry(0, reader->header().entry_count,
                               [&](std::uint32_t, const XraEntry& e) { entries.push_back(e); });
    ASSERT_TRUE(all) << all.error().to_string();
    // The input's own byte count is the length that in_file measures entries against.
    EXPECT_TRUE(it->second(*reader, entries, bytes.size()));
  }
}

TEST(FuzzRegression, ChatPoseTable) {
  replay("chat_pose_table", posecat_fuzz::fuzz_chat_pose_table);
}

TEST(FuzzRegression, ResourceNamespace) {
  replay("resource_namespace", posecat_fuzz::fuzz_resource_namespace);
}

} // namespace
