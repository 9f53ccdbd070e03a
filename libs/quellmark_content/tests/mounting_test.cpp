/*
 * Mounts archives from a directory or from a single path and checks which are taken, in what
 * order, and what is reported about the rest. A directory mount is tolerant: it skips an archive
 * it cannot use and records a warning. A path mount names one archive, so the same problem there
 * is an error. The tests build real files, links and a FIFO in a temporary directory, then compare
 * the mounted sources, the source label and the records or messages word for word.
 */
#include "content_fixtures.hpp"

#include "mounting.hpp"
#include "quellmark_content/repository.hpp"
#include "quellmark_dat/display_path.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace quellmark_content::repository {
namespace {

using test::archive_with_namespaces;
using test::describe;
using test::record_lines;
using test::shown;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// Which archive a mounted source is, told by a namespace only it exposes.
bool exposes(const MountedSource& source, std::string_view label) {
  return source.reader()->has_namespace(label);
}

// "b.xra" comes first because it exposes three namespaces against one for each of the others.
// Those tie and fall back to path bytes, where "A" (0x41) precedes "a" (0x61) and "c" (0x63).
TEST(MountDirectoryTest, OrdersByNamespaceCountThenPathBytes) {
  posecat_test::TempDir dir;
  dir.write("c.xra", archive_with_namespaces({"ns/c"}));
  dir.write("a.xra", archive_with_namespaces({"ns/a"}));
  dir.write("b.xra", archive_with_namespaces({"ns/b1", "ns/b2", "ns/b3"}));
  dir.write("A.xra", archive_with_namespaces({"ns/A"}));

  auto repository = ContentRepository::from_xra_dir(dir.path());

  ASSERT_TRUE(repository.has_value()) << describe(repository.error());
  ASSERT_EQ(repository->sources().size(), 4u);
  EXPECT_TRUE(exposes(repository->sources()[0], "ns/b2"));
  EXPECT_TRUE(exposes(repository->sources()[1], "ns/A"));
  EXPECT_TRUE(exposes(repository->sources()[2], "ns/a"));
  EXPECT_TRUE(exposes(repository->sources()[3], "ns/c"));
  EXPECT_EQ(repository->source_label(), shown(dir.path()));
  // The records follow the mount order, not the order in which the files were written.
  EXPECT_THAT(
      record_lines(*repository),
      ElementsAre("info Mounted content source " + shown(dir / "b.xra") +
                      " with namespaces [ns/b1, ns/b2, ns/b3]",
                  "info Mounted content source " + shown(dir / "A.xra") + " with namespaces [ns/A]",
                  "info Mounted content source " + shown(dir / "a.xra") + " with namespaces [ns/a]",
                  "info Mounted content source " + shown(dir / "c.xra") +
                      " with namespaces [ns/c]"));
}

TEST(MountDirectoryTest, KeepsTheDirectoryAsTheCallerSpelledIt) {
  posecat_test::TempDir dir;
  dir.write("a.xra", archive_with_namespaces({"ns/a"}));
  // The path is not normalised, so "/./" must show up both in the label and in front of "a.xra".
  // It already ends in a slash, so joining the file name adds none.
  const std::filesystem::path spelled = dir.path().string() + "/./";

  auto repository = ContentRepository::from_xra_dir(spelled);

  ASSERT_TRUE(repository.has_value()) << describe(repository.error());
  EXPECT_EQ(repository->source_label(), spelled.string());
  EXPECT_THAT(record_lines(*repository),
              ElementsAre("info Mounted content source " + spelled.string() +
                          "a.xra with namespaces [ns/a]"));
}

TEST(MountDirectoryTest, IgnoresEntriesWithoutTheExactExtensionSilently) {
  posecat_test::TempDir dir;
  // Valid archives under names that must not be taken for archives.
  const auto archive = archive_with_namespaces({"ns/a"});
  // Each name fails differently: another extension, a leading dot that starts no extension, the
  // wrong case, and "xra" that is not the last extension.
  dir.write("notes.txt", archive);
  dir.write(".xra", archive);
  dir.write("x.XRA", archive);
  dir.write("y.xra.bak", archive);

  auto repository = ContentRepository::from_xra_dir(dir.path());

  ASSERT_TRUE(repository.has_value()) << describe(repository.error());
  EXPECT_THAT(repository->sources(), IsEmpty());
  EXPECT_EQ(repository->source_label(), shown(dir.path()));
  // No records at all means these files are not even reported as skipped; warnings are kept for
  // files whose name marks them as archives.
  EXPECT_THAT(record_lines(*repository), IsEmpty());
}

// One bad archive must not stop the others from mounting. Five unusable entries give five
// warnings, and the good archive adds the sixth record.
TEST(MountDirectoryTest, SkipsArchivesThatCannotBeMountedWithWarnings) {
  posecat_test::TempDir dir;
  dir.write("good.xra", archive_with_namespaces({"ns/good"}));
  dir.write("empty.xra", archive_with_namespaces({}));
  dir.write("junk.xra", std::string_view("not an archive at all, but long enough"));
  // The name has the right extension, so the directory is tried as an archive and fails when it is
  // read.
  std::filesystem::create_directory(dir / "nested.xra");
  // Never found: the walk does not enter subdirectories.
  dir.write("nested.xra/inner.xra", archive_with_namespaces({"ns/inner"}));
  // The open must fail on a FIFO without a writer rather than wait for one.
  ASSERT_EQ(::mkfifo((dir / "f.xra").c_str(), 0600), 0);
  // The link is listed in the directory although its target does not exist, so it too passes the
  // name check and fails at the open.
  std::filesystem::create_symlink(dir / "absent", dir / "dangling.xra");

  auto repository = ContentRepository::from_xra_dir(dir.path());

  ASSERT_TRUE(repository.has_value()) << describe(repository.error());
  ASSERT_EQ(repository->sources().size(), 1u);
  EXPECT_TRUE(exposes(repository->sources()[0], "ns/good"));

  auto lines = record_lines(*repository);
  // Stops the test here on a wrong count, since back() and pop_back() below need a line to work
  // on.
  ASSERT_EQ(lines.size(), 6u);
  // Mounting is announced only after the whole walk.
  EXPECT_EQ(lines.back(), "info Mounted content source " + shown(dir / "good.xra") +
                              " with namespaces [ns/good]");
  // The warnings follow the order in which the directory lists its entries, which is not fixed.
  // With the mount line removed, the rest can be compared in any order.
  lines.pop_back();
  const std::string open_failed = "warning Could not open XRA archive ";
  // How reading a FIFO fails is the archive's business; that it fails is ours.
  EXPECT_THAT(
      lines,
      UnorderedElementsAre(
          "warning Skipping XRA archive " + shown(dir / "empty.xra") +
              " because it exposes no namespaces",
          open_failed + shown(dir / "junk.xra") + ": Invalid magic for format: XRA",
          open_failed + shown(dir / "nested.xra") + ": IO error: Is a directory (os error 21)",
          StartsWith(open_failed + shown(dir / "f.xra") + ": IO error: "),
          open_failed + shown(dir / "dangling.xra") + ": Failed to open file at " +
              shown(dir / "dangling.xra") + ": No such file or directory (os error 2)"));
}

// Having nothing to mount is a success, and the label is still set so that later messages can name
// the directory.
TEST(MountDirectoryTest, MountsNothingFromAnEmptyDirectory) {
  posecat_test::TempDir dir;
  auto repository = ContentRepository::from_xra_dir(dir.path());
  ASSERT_TRUE(repository.has_value()) << describe(repository.error());
  EXPECT_THAT(repository->sources(), IsEmpty());
  EXPECT_EQ(repository->source_label(), shown(dir.path()));
}

// A regular file, a missing path, a link to nothing and a missing path that is not valid UTF-8 all
// get the same sentence, with no system error beneath it.
TEST(MountDirectoryTest, RejectsWhatIsNotADirectory) {
  posecat_test::TempDir dir;
  const auto file = dir.write("a.xra", archive_with_namespaces({"ns/a"}));
  std::filesystem::create_symlink(dir / "absent", dir / "dangling");
  const std::filesystem::path non_utf8 = dir / "bad\xFF";

  for (const auto& path : {file, dir / "missing", dir / "dangling", non_utf8}) {
    auto repository = ContentRepository::from_xra_dir(path);
    ASSERT_FALSE(repository.has_value()) << path;
    EXPECT_EQ(repository.error().message(), "Expected an XRA directory but " +
                                                quellmark_dat::display_path(path) +
                                                " is not a directory.");
    EXPECT_THAT(repository.error().causes(), IsEmpty());
  }
  // The message above is built with display_path itself, so this pins what it gives: the byte 0xFF
  // is shown as U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(quellmark_dat::display_path(non_utf8), shown(dir.path()) + "/bad\xEF\xBF\xBD");
}

// The label keeps the path of the link, not that of the directory it leads to.
TEST(MountDirectoryTest, FollowsASymlinkToADirectory) {
  posecat_test::TempDir dir;
  std::filesystem::create_directory(dir / "real");
  dir.write("real/a.xra", archive_with_namespaces({"ns/a"}));
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");

  auto repository = ContentRepository::from_xra_dir(dir / "link");

  ASSERT_TRUE(repository.has_value()) << describe(repository.error());
  EXPECT_EQ(repository->sources().size(), 1u);
  EXPECT_EQ(repository->source_label(), shown(dir / "link"));
}

TEST(MountDirectoryTest, ReportsADirectoryThatCannotBeEnumerated) {
  posecat_test::TempDir dir;
  const auto file = dir.write("plain", std::string_view("x"));
  std::vector<MountedSource> sources;
  std::vector<SkippedArchive> skipped;

  // Called directly because from_xra_dir turns a plain file away earlier with another message.
  // Here the file reaches the enumeration, which fails with the system's own error.
  auto discovered = discover_xra_mounts_in_dir(file, sources, skipped);

  ASSERT_FALSE(discovered.has_value());
  EXPECT_EQ(discovered.error().message(), "Could not enumerate XRA archives under " + shown(file) +
                                              ": Not a directory (os error 20)");
  EXPECT_THAT(sources, IsEmpty());
}

TEST(MountPathTest, MountsTheNamedArchive) {
  posecat_test::TempDir dir;
  // The labels are given as b, a so that the sorted output below cannot come from the order of
  // writing.
  const auto file = dir.write("client.xra", archive_with_namespaces({"zuz/b", "zuz/a"}));

  auto repository = ContentRepository::from_xra_path(file);

  ASSERT_TRUE(repository.has_value()) << describe(repository.error());
  ASSERT_EQ(repository->sources().size(), 1u);
  EXPECT_EQ(repository->source_label(), shown(file));
  // Labels in the archive's stored (byte) order.
  EXPECT_THAT(record_lines(*repository), ElementsAre("info Mounted content source " + shown(file) +
                                                     " with namespaces [zuz/a, zuz/b]"));
}

TEST(MountPathTest, SuppliesTheXraExtension) {
  posecat_test::TempDir dir;
  dir.write("client.xra", archive_with_namespaces({"ns/a"}));
  // Would fail to open if it were taken as the archive.
  dir.write("client.XRA", std::string_view("not an archive"));

  // A missing, different or empty extension gives way to "xra", so all four names lead to
  // "client.xra". Even "client.XRA", which exists under that very name, is not opened.
  for (const char* given : {"client", "client.XRA", "client.dat", "client."}) {
    auto repository = ContentRepository::from_xra_path(dir / given);
    ASSERT_TRUE(repository.has_value()) << given << ": " << describe(repository.error());
    EXPECT_EQ(repository->sources().size(), 1u);
    // The label is the path that was opened, not the one that was given.
    EXPECT_EQ(repository->source_label(), shown(dir / "client.xra")) << given;
  }
}

// Nothing exists at the path with "xra" supplied, so the message names the path as the caller gave
// it rather than one the caller never wrote.
TEST(MountPathTest, FailsWithoutAnyEntryAtTheCandidate) {
  posecat_test::TempDir dir;
  for (const std::filesystem::path& given : {dir / "client", dir / "client.dat", dir / "bad\xFF"}) {
    auto repository = ContentRepository::from_xra_path(given);
    ASSERT_FALSE(repository.has_value()) << given;
    EXPECT_EQ(repository.error().message(),
              "Could not resolve an XRA archive from " + quellmark_dat::display_path(given) + ".");
    EXPECT_THAT(repository.error().causes(), IsEmpty());
  }
}

// A path that already ends in ".xra" is opened as it stands, so a missing file is an open failure
// here, not an unresolved name as in the test before.
TEST(MountPathTest, ReportsOpenFailuresInOneMessage) {
  posecat_test::TempDir dir;
  const auto missing = dir / "missing.xra";
  const auto junk = dir.write("junk.xra", std::string_view("not an archive at all, but long"));
  std::filesystem::create_directory(dir / "folder.xra");

  struct Case {
    std::filesystem::path given;
    std::string message;
  };
  const Case cases[] = {
      {missing, "Could not open XRA archive " + shown(missing) + ": Failed to open file at " +
                    shown(missing) + ": No such file or directory (os error 2)"},
      {junk, "Could not open XRA archive " + shown(junk) + ": Invalid magic for format: XRA"},
      // The candidate exists but is no archive: it is the candidate that is named.
      {dir / "folder", "Could not open XRA archive " + shown(dir / "folder.xra") +
                           ": IO error: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    auto repository = ContentRepository::from_xra_path(c.given);
    ASSERT_FALSE(repository.has_value()) << c.given;
    EXPECT_EQ(repository.error().message(), c.message);
    // The reason is quoted inside the message, so a caller that prints only the message loses
    // nothing.
    EXPECT_THAT(repository.error().causes(), IsEmpty());
  }
}

// A directory mount skips such an archive with a warning; named by path, it is the only candidate
// and the mount fails. The message shows the completed name "empty.xra", not the "empty" that was
// given.
TEST(MountPathTest, RejectsAnArchiveWithoutNamespaces) {
  posecat_test::TempDir dir;
  const auto file = dir.write("empty.xra", archive_with_namespaces({}));

  auto repository = ContentRepository::from_xra_path(dir / "empty");

  ASSERT_FALSE(repository.has_value());
  EXPECT_EQ(repository.error().message(), "XRA archive " + shown(file) + " exposes no namespaces.");
}

// The library writes nothing itself, whatever the process set up: the
// records come back as data, INFO texts only when asked for.
TEST(MountRecordsTest, AreDataNotOutput) {
  posecat_test::TempDir dir;
  const auto file = dir.write("client.xra", archive_with_namespaces({"ns/a", "ns/b"}));
  dir.write("junk.xra", std::string_view("not an archive at all, but long enough"));

  ::testing::internal::CaptureStderr();
  // Runs while stderr is captured and with an archive that cannot be opened, so a warning printed
  // during the mount would be caught.
  auto repository = ContentRepository::from_xra_dir(dir.path());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), IsEmpty());

  ASSERT_TRUE(repository.has_value()) << describe(repository.error());
  ASSERT_EQ(repository->sources().size(), 1u);
  EXPECT_EQ(repository->sources()[0].path(), file);
  EXPECT_THAT(repository->sources()[0].namespace_labels(), ElementsAre("ns/a", "ns/b"));
  ASSERT_EQ(repository->skipped().size(), 1u);
  EXPECT_EQ(repository->skipped()[0].path, dir / "junk.xra");
  // The skipped entry keeps the typed error beside the path, so a caller can act on its kind
  // without parsing the warning text.
  ASSERT_TRUE(repository->skipped()[0].error.has_value());
  EXPECT_EQ(repository->skipped()[0].error->kind(), quellmark_dat::DatErrorKind::InvalidMagic);

  // With false the mounted archive leaves no record, and only the warning about the skipped one
  // remains.
  const auto warn_only = mount_records(*repository, false);
  ASSERT_EQ(warn_only.size(), 1u);
  EXPECT_EQ(warn_only[0].level, MountRecord::Level::Warn);
  // Warnings come before mount lines even though "client.xra" sorts before "junk.xra".
  EXPECT_THAT(
      record_lines(*repository),
      ElementsAre("warning Could not open XRA archive " + shown(dir / "junk.xra") +
                      ": Invalid magic for format: XRA",
                  "info Mounted content source " + shown(file) + " with namespaces [ns/a, ns/b]"));
}

} // namespace
} // namespace quellmark_content::repository
