// What extract, pack and diff keep or report about an archive's shape:
// empty namespaces, stored ranges past the end, the directory a failed
// extract made.

#include "content_fixture.hpp"

#include "support/release_tool.hpp"
#include "support/xra_bytes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace xra_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// An archive with empty namespaces besides two that hold entries.
fs::path archive_with_empty_namespace(const posecat_test::TempDir& dir, std::string_view name,
                                      std::vector<std::string> empty) {
  quellmark_dat::XraWriteOptions options;
  options.namespaces = std::move(empty);
  auto image = quellmark_dat::build_xra_archive(
      {entry("zuz/a", 1, "one"), entry("zuz/c", 2, "two", true)}, options);
  if (!image) throw std::runtime_error(image.error().to_string());
  return dir.write(name, *image);
}

// Mount order counts namespaces, empty ones too: a round trip that dropped
// one would move the archive behind another in a directory.
TEST(RoundTripTest, ExtractAndPackKeepAnEmptyNamespace) {
  // The second label needs the manifest's escapes.
  for (const std::string label : {"zuz/b", "zuz/with space"}) {
    SCOPED_TRACE(label);
    posecat_test::TempDir dir;
    fs::create_directories(dir / "original");
    fs::create_directories(dir / "packed");
    const auto original = archive_with_empty_namespace(dir, "original/a.xra", {label});
    const auto listed = xra({"ls", original.string()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_THAT(listed.out, HasSubstr(label));

    const auto extracted = xra({"extract", original.string(), (dir / "ex").string()});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    const auto packed_path = dir / "packed" / "a.xra";
    const auto packed = xra({"pack", packed_path.string(), (dir / "ex" / "manifest").string()});
    ASSERT_EQ(packed.status, 0) << packed.err;

    // Byte for byte the archive it came from.
    EXPECT_EQ(read_bytes(packed_path), read_bytes(original));
    const auto verified = xra({"verify", packed_path.string()});
    EXPECT_EQ(verified.out, packed_path.string() + ": ok, 2 entries in 3 namespaces\n");

    // Beside an archive of two namespaces that also holds the key and
    // would sort first on a tie, the round-tripped one still serves it.
    for (const char* side : {"original", "packed"}) {
      write_archive(dir, std::string(side) + "/0.xra",
                    {entry("zuz/a", 1, "other"), entry("zuz/z", 1, "z")});
      const auto which = xra({"which", (dir / side).string(), "zuz/a", "1"});
      EXPECT_EQ(which.status, 0) << which.err;
      EXPECT_THAT(which.out, HasSubstr("served by " + (dir / side / "a.xra").string()))
          << which.out;
    }
  }
}

// A manifest line that declares a namespace is checked like an entry's.
TEST(RoundTripTest, ADeclaredNamespaceMustBeAValidLabel) {
  posecat_test::TempDir dir;
  const auto manifest = dir.write("manifest", std::string_view("\\namespace zuz/\\x\n"));
  const auto plain = xra({"pack", (dir / "out.xra").string(), manifest.string()});
  EXPECT_EQ(plain.status, 0) << plain.err;
  const auto listed = xra({"ls", (dir / "out.xra").string()});
  EXPECT_THAT(listed.out, HasSubstr("zuz/\\x"));

  const auto bad = dir.write("bad", std::string_view("\\escapes\n\\namespace zuz/\\q\n"));
  const auto refused = xra({"pack", (dir / "bad.xra").string(), bad.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr(bad.string() + ":2: namespace field: "));
  EXPECT_FALSE(fs::exists(dir / "bad.xra"));
}

// The extract directory is removed when this run made it and then failed,
// wherever the descriptors ran out.
TEST(RoundTripTest, AFailedExtractRemovesTheDirectoryItCreated) {
  // The sanitizers' checks open descriptors of their own and report false
  // errors when none is left.
  const std::string tool = posecat_test::tool_for_limits(XRA_EXE, "apps/xra/xra");
  if (tool.empty()) GTEST_SKIP() << "no release build is named by POSECAT_RELEASE_BUILD";
  posecat_test::TempDir dir;
  const auto archive = write_archive(
      dir, "a.xra", {entry("zuz/a/b", 1, "one"), entry("zuz/a/b", 2, "two"), entry("x", 3, "3")});
  bool failed_once = false;
  for (int limit = 4; limit <= 9; ++limit) {
    SCOPED_TRACE(limit);
    const fs::path out = dir / ("ex" + std::to_string(limit));
    const auto run = posecat_test::run_process(
        "/bin/sh", {"-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"", tool,
                    "extract", archive.string(), out.string()});
    if (run.status == 0) {
      EXPECT_TRUE(fs::exists(out / "manifest"));
      continue;
    }
    // A build linked to shared libraries may not even start: the loader
    // needs descriptors too. Nothing was extracted then.
    if (run.status == 127 &&
        run.err.find("error while loading shared libraries") != std::string::npos) {
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    failed_once = true;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("Too many open files"));
    EXPECT_FALSE(fs::exists(out)) << run.err;
  }
  EXPECT_TRUE(failed_once);
}

// Stored bytes past the end of the file are trouble in both modes, even
// where the sizes alone already tell the entries apart.
TEST(RoundTripTest, DiffReportsAStoredRangePastTheEndAsTrouble) {
  posecat_test::TempDir dir;
  const auto good = write_archive(dir, "good.xra", {entry("zz", 9, "abc")});
  for (const std::uint32_t size : {3u, 4u}) {
    const posecat_test::RawNamespaceRecord record{posecat_test::ns_field("zz"), 0, 1};
    auto assembly =
        posecat_test::XraAssembly::standard(posecat_test::encode_namespace_block({&record, 1}),
                                            {posecat_test::raw_entry("zz", 9, 5000, size, size)});
    const auto broken = dir.write("broken" + std::to_string(size) + ".xra", assembly.bytes());
    for (const bool stored : {false, true}) {
      for (const bool broken_first : {false, true}) {
        SCOPED_TRACE(std::to_string(size) + (stored ? " stored" : "") +
                     (broken_first ? " broken first" : ""));
        std::vector<std::string> args{"diff"};
        if (stored) args.push_back("--stored");
        args.push_back(broken_first ? broken.string() : good.string());
        args.push_back(broken_first ? good.string() : broken.string());
        const auto run = xra(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_THAT(run.err,
                    HasSubstr("Error: failed to read zz:0x00000009 from " + broken.string() +
                              "\n\nCaused by:\n    Corruption detected: Entry range "
                              "out of bounds for 0x00000009"));
      }
    }
  }
}

} // namespace
} // namespace xra_test
