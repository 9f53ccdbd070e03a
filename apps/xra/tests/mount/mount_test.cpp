/*
 * Mounts XRA archives through FUSE and checks that the files, attributes and errors seen through
 * plain system calls agree with what the other xra commands say of the same archives. Tests write
 * their archives into the fixture's temporary directory, call mount(), then read below
 * `mountpoint`; extract, cat, which and ls supply the expected values, so few are spelled out
 * here. The fixture tracks one process and one mount point, so a test that mounts twice must end
 * the first mount before the second. Tests of refused or daemon mounts run xra directly, and the
 * fixture's `pid` stays unset for them.
 */
#include "mount_fixture.hpp"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <variant>

namespace xra_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Text that compresses, but not to nothing.
std::string rows(std::size_t bytes, std::uint32_t seed) {
  // The standard fixes the sequence mt19937 gives for a seed, so the same arguments yield the same
  // text on every run.
  std::mt19937 random(seed);
  std::string text;
  // Each row starts with its own offset in the text, so bytes served from the wrong place do not
  // compare equal.
  while (text.size() < bytes)
    text += "row " + std::to_string(text.size()) + " " + std::to_string(random() % 100000) + "\n";
  // The last row usually runs past the target; cutting it makes the size exactly `bytes`, which
  // the size checks rely on.
  text.resize(bytes);
  return text;
}

// What `xra cat` prints is the reference for reads through the mount. A failing run is recorded
// with EXPECT, since ASSERT cannot be used in a function that returns a value.
std::string cat(const fs::path& archive, const std::string& label, std::uint32_t id) {
  auto result = xra({"cat", archive.string(), label, std::to_string(id)});
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

// An extended attribute's value; the errno when there is none.
std::variant<std::string, int> xattr(const fs::path& file, const std::string& name) {
  // A value longer than this makes getxattr fail with ERANGE, which comes back as the errno and
  // not as a cut value.
  char value[4096];
  const ssize_t n = ::getxattr(file.c_str(), name.c_str(), value, sizeof(value));
  if (n < 0) return errno;
  // The kernel adds no terminating NUL, so the length has to come from the return value.
  return std::string(value, static_cast<std::size_t>(n));
}

std::vector<std::string> listing(const fs::path& dir) {
  return names_in(dir);
}

// The tree `xra extract` writes is the reference: the mount must show the same names and bytes,
// also for labels that climb, are absolute, have empty parts or hold control bytes.
TEST_F(MountTest, TreeIsExtractsTreeHostileLabelsIncluded) {
  // The label "a/0x00000001.copies" has the very name the copies of entry 1 of "a" are reached
  // under. Its leading 0 is therefore shown as %30, its byte value in hex, and the two cannot
  // collide.
  const auto archive = write_archive(
      dir, "in.xra",
      {entry("zuz/portal", 0x0E000007, rows(300000, 1), true, false, 7),
       entry("zuz/portal", 3, "plain", false, true), entry("zuz", 0xFFFFFFFF, "", true, true),
       entry("..", 1, "dotdot"), entry(".", 1, "dot"), entry("x/../../..", 1, "climbs"),
       entry("/etc", 1, "slash"), entry("//", 1, "slashes"), entry("b//c/", 1, "empty"),
       entry("b\x01\x1b[31m\x7f", 1, "control"), entry("%41/%", 1, "percent"),
       entry("0xDEADBEEF", 1, "shaped"), entry("a", 1, "plain a"), entry("a", 2, "plain a2"),
       entry("a/0x00000001.copies", 1, "beside"), entry("manifest", 3, "named"),
       entry("zuz/caf\xC3\xA9", 1, "utf8")});
  auto extracted = xra({"extract", archive.string(), (dir / "out").string()});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  // Extract writes its manifest at the top of the tree and the mount has none, so it would show up
  // as a difference. The label "manifest" has to live under another name for the same reason.
  fs::remove(dir / "out" / "manifest");

  ASSERT_TRUE(mount(archive)) << log();
  // diff -r also reports names found on one side only, so an extra or missing entry fails as well
  // as a changed byte.
  auto compared = posecat_test::run_process("/usr/bin/diff",
                                            {"-r", (dir / "out").string(), mountpoint.string()});
  EXPECT_EQ(compared.status, 0) << compared.out << compared.err << log();
  EXPECT_EQ(compared.out, "");
  // One archive shadows nothing: no copies are listed.
  EXPECT_EQ(listing(mountpoint / "a"),
            (std::vector<std::string>{"%30x00000001.copies", "0x00000001", "0x00000002"}));
  struct stat st{};
  ASSERT_EQ(::stat((mountpoint / "zuz/portal/0x0E000007").c_str(), &st), 0);
  // The size is that of the contents, though this entry is stored compressed.
  EXPECT_EQ(st.st_size, 300000);
  EXPECT_EQ(st.st_mode, S_IFREG | 0444);
  struct stat held{};
  ASSERT_EQ(::stat(archive.c_str(), &held), 0);
  // An entry has no time of its own; it shows its archive's modification time, down to the
  // nanosecond.
  EXPECT_EQ(st.st_mtim.tv_sec, held.st_mtim.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, held.st_mtim.tv_nsec);
  // Inode numbers hold for the mount.
  struct stat again{};
  ASSERT_EQ(::stat((mountpoint / "zuz/portal/0x0E000007").c_str(), &again), 0);
  EXPECT_EQ(st.st_ino, again.st_ino);
  // 0 means the process handled the signal and exited by itself; had the signal killed it, stop()
  // would give -1.
  EXPECT_EQ(stop(SIGTERM), 0) << log();
  EXPECT_FALSE(is_mountpoint(mountpoint));
}

// A key three archives hold: the served copy first regular, the others
// reachable under ID.copies, and the attributes telling what xra which
// tells.
TEST_F(MountTest, CopiesAreReachableAndAttributesAgreeWithWhich) {
  // The stack gets its own directory, apart from the mount point and the log that also live under
  // `dir`.
  const fs::path stack = dir / "stack";
  fs::create_directory(stack);
  const auto a = stack / "a.xra";
  const auto b = stack / "b.xra";
  const auto c = stack / "c.xra";
  {
    posecat_test::TempDir scratch;
    // The extra namespace puts a.xra first among the holders, yet its copy of key 7 is a fallback.
    // A regular copy from a later archive must be served in its place.
    fs::copy_file(write_archive(scratch, "a",
                                {entry("zuz/portal", 7, "fallback a", false, true, 5),
                                 entry("zuz/portal", 8, "only in a", false, false, 1),
                                 entry("zuz", 1, "more namespaces")}),
                  a);
    fs::copy_file(
        write_archive(scratch, "b", {entry("zuz/portal", 7, rows(70000, 2), true, false, 6)}), b);
    fs::copy_file(
        write_archive(scratch, "c", {entry("zuz/portal", 7, "regular c", false, false, 9)}), c);
  }
  // `which` decides what is expected: the archive that serves and the order of the holders. The
  // test does not work out the order itself.
  auto which = xra({"which", "--json", stack.string(), "zuz/portal", "7"});
  ASSERT_EQ(which.status, 0) << which.err;
  const json held = json::parse(which.out);
  ASSERT_EQ(held["holders"].size(), 3u);

  ASSERT_TRUE(mount(stack)) << log();
  const fs::path portal = mountpoint / "zuz/portal";
  EXPECT_EQ(listing(portal),
            (std::vector<std::string>{"0x00000007", "0x00000007.copies", "0x00000008"}));
  const std::string served_by = held["served_by"];
  EXPECT_EQ(read_text(portal / "0x00000007"), cat(served_by, "zuz/portal", 7));
  EXPECT_EQ(xattr(portal / "0x00000007", "user.xra.archive"),
            (std::variant<std::string, int>(served_by)));
  EXPECT_EQ(xattr(portal / "0x00000007", "user.xra.reason"),
            (std::variant<std::string, int>("first regular copy")));

  std::vector<std::string> names;
  for (std::size_t i = 0; i < held["holders"].size(); ++i) {
    const json& holder = held["holders"][i];
    const std::string archive = holder["archive"];
    // A copy is named by its place among the holders, counted from 1, and its archive's file name:
    // the first holder, a.xra, gives "1-a.xra".
    const std::string name = std::to_string(i + 1) + "-" + fs::path(archive).filename().string();
    names.push_back(name);
    const fs::path copy = portal / "0x00000007.copies" / name;
    EXPECT_EQ(read_text(copy), cat(archive, "zuz/portal", 7)) << name;
    EXPECT_EQ(xattr(copy, "user.xra.archive"), (std::variant<std::string, int>(archive)));
    // Flags are joined by a comma in a fixed order and "-" stands for none: b's copy gives
    // "compressed", a's "fallback" and c's "-".
    std::string flags;
    if (holder["compressed"]) flags = "compressed";
    if (holder["fallback"]) flags += flags.empty() ? "fallback" : ",fallback";
    EXPECT_EQ(xattr(copy, "user.xra.flags"),
              (std::variant<std::string, int>(flags.empty() ? "-" : flags)));
    // Only the served copy has a reason to serve.
    if (holder["serves"]) {
      EXPECT_EQ(xattr(copy, "user.xra.reason"),
                (std::variant<std::string, int>("first regular copy")));
      // The served file and its entry under .copies are the same copy, so their flags must agree.
      EXPECT_EQ(xattr(portal / "0x00000007", "user.xra.flags"), xattr(copy, "user.xra.flags"));
    } else {
      // ENODATA is what getxattr sets for an attribute that does not exist; an empty value would
      // not compare equal.
      EXPECT_EQ(xattr(copy, "user.xra.reason"), (std::variant<std::string, int>(ENODATA)));
    }
    auto listed = xra({"ls", "--json", archive});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const json entries = json::parse(listed.out);
    bool listed_once = false;
    for (const json& e : entries["entries"]) {
      // The listing holds other keys too: a.xra also has id 8 and the namespace "zuz".
      if (e["namespace"] != "zuz/portal" || e["file_id_value"] != 7) continue;
      listed_once = true;
      EXPECT_EQ(
          xattr(copy, "user.xra.type_id"),
          (std::variant<std::string, int>(std::to_string(e["type_id"].get<std::uint32_t>()))));
      EXPECT_EQ(
          xattr(copy, "user.xra.stored_size"),
          (std::variant<std::string, int>(std::to_string(e["stored_size"].get<std::uint32_t>()))));
    }
    // Without this, a listing that lacks the key would skip both checks in the loop and still
    // pass.
    EXPECT_TRUE(listed_once) << archive;
  }
  // Three holders are in order already, but from ten on the text order differs from the holder
  // order, as "10-" sorts before "2-".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(listing(portal / "0x00000007.copies"), names);

  // A key one archive holds lists no copies, but they can be opened.
  EXPECT_EQ(listing(portal / "0x00000008.copies"), (std::vector<std::string>{names.front()}));
  EXPECT_EQ(xattr(portal / "0x00000008", "user.xra.reason"),
            (std::variant<std::string, int>("first regular copy")));
  struct stat st{};
  // A key no archive holds has neither a file nor a .copies directory, although the .copies of a
  // key with one holder opens unlisted.
  EXPECT_EQ(::stat((portal / "0x00000009").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(::stat((portal / "0x00000009.copies").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  // The file name is right but the number is not, so the whole name has to match and not just the
  // archive.
  EXPECT_EQ(::stat((portal / "0x00000007.copies/9-a.xra").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

// Random reads of a compressed and an uncompressed entry must return the bytes a plain substring
// of the contents would.
TEST_F(MountTest, ReadsAtAnyOffsetMatchCat) {
  const std::string big = rows(3 << 20, 3);
  const std::string plain = rows(1 << 20, 4);
  const auto archive =
      write_archive(dir, "in.xra", {entry("zuz", 1, big, true), entry("zuz", 2, plain, false)});
  const std::string packed = cat(archive, "zuz", 1);
  // Checked before mounting, so that a later mismatch points at the mount and not at the packed
  // data.
  ASSERT_EQ(packed, big);
  ASSERT_TRUE(mount(archive)) << log();

  std::mt19937 random(5);
  for (const auto& [name, contents] :
       {std::pair{"0x00000001", &big}, std::pair{"0x00000002", &plain}}) {
    const fs::path file = mountpoint / "zuz" / name;
    EXPECT_EQ(read_text(file), *contents) << name;
    for (int round = 0; round < 3; ++round) {
      // A fresh descriptor and no cached pages: the reads reach the mount.
      const int fd = ::open(file.c_str(), O_RDONLY | O_DIRECT);
      ASSERT_GE(fd, 0) << std::strerror(errno);
      for (int i = 0; i < 40; ++i) {
        // Up to 999 bytes past the end, so some reads may start where nothing is left and must
        // return 0 bytes, not an error.
        const std::size_t offset = random() % (contents->size() + 1000);
        const std::size_t length = 1 + random() % 200000;
        std::string got(length, '\0');
        const ssize_t n = ::pread(fd, got.data(), length, static_cast<off_t>(offset));
        ASSERT_GE(n, 0) << std::strerror(errno);
        got.resize(static_cast<std::size_t>(n));
        // substr cuts at the end as pread does: with 1048576 bytes, reading 1000 at 1048000 gives
        // 576. It throws for an offset past the end, so that case is handled first.
        const std::string want =
            offset >= contents->size() ? std::string() : contents->substr(offset, length);
        ASSERT_EQ(got.size(), want.size()) << name << " at " << offset;
        // Compared as a bool because EXPECT_EQ would print both strings, up to 200000 bytes each,
        // on a mismatch.
        EXPECT_TRUE(got == want) << name << " at " << offset << " for " << length;
      }
      ::close(fd);
    }
  }
}

// Changing calls of many kinds must fail with EROFS, the error of a read-only file system, and not
// with a permission error that would depend on who runs the test.
TEST_F(MountTest, WritesAreRefused) {
  const auto archive = write_archive(dir, "in.xra", {entry("zuz", 1, "text")});
  ASSERT_TRUE(mount(archive)) << log();
  const fs::path file = mountpoint / "zuz/0x00000001";
  const fs::path dir_in = mountpoint / "zuz";
  struct Case {
    const char* what;
    std::function<int()> call;
  };
  // Every call here returns -1 on failure, which lets one loop check them all.
  const std::vector<Case> cases{
      {"open for writing", [&] { return ::open(file.c_str(), O_WRONLY); }},
      {"open to truncate", [&] { return ::open(file.c_str(), O_RDONLY | O_TRUNC); }},
      {"create", [&] { return ::open((dir_in / "new").c_str(), O_WRONLY | O_CREAT, 0644); }},
      {"mkdir", [&] { return ::mkdir((dir_in / "d").c_str(), 0755); }},
      {"unlink", [&] { return ::unlink(file.c_str()); }},
      {"rmdir", [&] { return ::rmdir(dir_in.c_str()); }},
      {"rename", [&] { return ::rename(file.c_str(), (dir_in / "moved").c_str()); }},
      {"chmod", [&] { return ::chmod(file.c_str(), 0777); }},
      {"truncate", [&] { return ::truncate(file.c_str(), 0); }},
      {"symlink", [&] { return ::symlink("x", (dir_in / "link").c_str()); }},
      {"setxattr", [&] { return ::setxattr(file.c_str(), "user.x", "1", 1, 0); }},
      {"removexattr", [&] { return ::removexattr(file.c_str(), "user.xra.archive"); }},
  };
  for (const Case& c : cases) {
    // Cleared so that an EROFS left by the case before cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(errno, EROFS) << c.what << ": " << std::strerror(errno);
  }
  EXPECT_EQ(read_text(file), "text");
}

// Damaged data gives EIO and a cause on the mount's standard error, never
// other bytes; the other entries still read.
TEST_F(MountTest, EntriesThatFailToReadGiveEio) {
  // Entry 1 is damaged before mounting, entry 2 stays whole to show that the damage does not
  // spread, and entry 3 is lost when the file is cut short.
  const auto archive = write_archive(
      dir, "in.xra",
      {entry("zuz", 1, rows(400000, 6), true), entry("zuz", 2, "good"), entry("zuz", 3, "tail")});
  auto listed = xra({"ls", "--json", archive.string()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const json entries = json::parse(listed.out);
  // Where the entry lies is taken from `ls`, so the test does not depend on how the archive is
  // laid out.
  std::uint64_t offset = 0, stored = 0;
  for (const json& e : entries["entries"]) {
    if (e["file_id_value"] == 1) {
      offset = e["offset"];
      stored = e["stored_size"];
    }
  }
  // Fails if entry 1 was not listed, and makes sure that the junk, bytes 4 to 11 of the stored
  // data, falls inside it.
  ASSERT_GT(stored, 100u);
  {
    // Opened for reading and writing, so the file keeps its length and only the bytes written over
    // change. It has to happen before the mount, which refuses archives written to later.
    std::fstream io(archive, std::ios::in | std::ios::out | std::ios::binary);
    // Past the frame's header, inside its first block: damage zstd reports.
    io.seekp(static_cast<std::streamoff>(offset + 4));
    const std::string junk(8, '\xFF');
    io.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  ASSERT_TRUE(mount(archive)) << log();

  // Returns the whole text or the errno of the open or read that failed, so a failed read cannot
  // be taken for a short file.
  const auto read_all = [](const fs::path& file) -> std::variant<std::string, int> {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return errno;
    std::string text;
    char buffer[65536];
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof(buffer));
      if (n < 0) {
        // Saved first because close may set errno itself.
        const int code = errno;
        ::close(fd);
        return code;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
  };
  EXPECT_EQ(read_all(mountpoint / "zuz/0x00000001"), (std::variant<std::string, int>(EIO)));
  EXPECT_EQ(read_all(mountpoint / "zuz/0x00000002"), (std::variant<std::string, int>("good")));
  EXPECT_THAT(log(), ::testing::HasSubstr("xra mount: failed to read zuz:0x00000001 from XRA "
                                          "archive " +
                                          archive.string()));

  // Cut short in place while mounted: what is gone is an error too.
  ASSERT_EQ(::truncate(archive.c_str(), static_cast<off_t>(fs::file_size(archive) - 70)), 0);
  // The lost entry must give an error, not a short or zero-filled text.
  EXPECT_EQ(read_all(mountpoint / "zuz/0x00000003"), (std::variant<std::string, int>(EIO)));
}

// A replaced archive is still read from the file opened at mount time; one
// written in place is refused, its index no longer describing its bytes.
TEST_F(MountTest, ReplacedArchivesReadAsMountedAndWrittenOnesFail) {
  const auto archive =
      write_archive(dir, "in.xra", {entry("zuz", 1, "old"), entry("zuz", 2, "two")});
  ASSERT_TRUE(mount(archive)) << log();
  // Written beside the old archive, so the rename stays on one file system and swaps the name in
  // one step. The mount process still has the old file open.
  const auto fresh = write_archive(dir, "new.xra", {entry("zuz", 1, "new contents")});
  fs::rename(fresh, archive);
  EXPECT_EQ(read_text(mountpoint / "zuz/0x00000001"), "old");
  // Entry 2 exists only in the old archive, so its size, 3 for "two", can come from nowhere else.
  EXPECT_EQ(fs::file_size(mountpoint / "zuz/0x00000002"), 3u);

  // Mounting again opens the path afresh and so picks up the new archive. It also empties the log,
  // which then holds only this mount's messages.
  stop(SIGTERM);
  ASSERT_TRUE(mount(archive)) << log();
  {
    // Appending leaves the bytes of entry 1 as they were; the write alone is enough for the
    // refusal.
    std::ofstream more(archive, std::ios::binary | std::ios::app);
    more << "appended";
  }
  errno = 0;
  // The refusal comes at open, before a single byte can be read.
  EXPECT_EQ(::open((mountpoint / "zuz/0x00000001").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_THAT(log(),
              ::testing::HasSubstr("xra mount: cannot read zuz:0x00000001: XRA archive " +
                                   archive.string() + " was written to after it was mounted"));
}

// An interrupt must unmount and exit with 0. SIGKILL gives the process no chance to clean up, yet
// the mount must still go away.
TEST_F(MountTest, SignalsUnmountAndKillLeavesNoHungMount) {
  const auto archive = write_archive(dir, "in.xra", {entry("zuz", 1, "text")});
  ASSERT_TRUE(mount(archive)) << log();
  EXPECT_EQ(stop(SIGINT), 0) << log();
  EXPECT_FALSE(is_mountpoint(mountpoint));

  ASSERT_TRUE(mount(archive)) << log();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The process has been reaped above, so its number may be used again; the teardown must not
  // signal it.
  pid = -1;
  EXPECT_TRUE(wait_for([&] { return !is_mountpoint(mountpoint); }, std::chrono::seconds(10)));
  // The directory answers again, at once.
  posecat_test::RunOptions quick;
  // A dead FUSE mount can block whoever looks at it. The limit turns such a hang into a failed
  // check.
  quick.timeout = std::chrono::seconds(5);
  auto listed = posecat_test::run_process("/bin/ls", {"-A", mountpoint.string()}, quick);
  EXPECT_FALSE(listed.timed_out);
  EXPECT_EQ(listed.status, 0) << listed.err;
  // Empty, because the real directory under the mount is seen again.
  EXPECT_EQ(listed.out, "");
}

// The daemon is not started by mount(), so stop() cannot end it; `--unmount` has to, and the
// teardown's fusermount3 call steps in if that fails.
TEST_F(MountTest, DaemonReturnsOnceMountedAndUnmountEndsIt) {
  const auto archive = write_archive(dir, "in.xra", {entry("zuz", 1, "text")});
  auto started = xra({"mount", "--daemon", archive.string(), mountpoint.string()});
  ASSERT_EQ(started.status, 0) << started.err;
  EXPECT_EQ(started.out, "");
  EXPECT_EQ(started.err, "");
  // Checked without waiting: the command may return only when the mount is in place.
  EXPECT_TRUE(is_mountpoint(mountpoint));
  EXPECT_EQ(read_text(mountpoint / "zuz/0x00000001"), "text");

  auto ended = xra({"mount", "--unmount", mountpoint.string()});
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.err, "");
  // The mount may go a moment after the command returns, hence the wait.
  EXPECT_TRUE(wait_for([&] { return !is_mountpoint(mountpoint); }, std::chrono::seconds(10)));

  // Nothing is mounted there now, so a second unmount is refused with status 2 and leaves a plain
  // directory alone.
  auto again = xra({"mount", "--unmount", mountpoint.string()});
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(again.err,
            "Error: cannot unmount " + mountpoint.string() + ": it is not an xra mount\n");
}

TEST_F(MountTest, UnusableMountPointsAreRefused) {
  const auto archive = write_archive(dir, "in.xra", {entry("zuz", 1, "text")});
  dir.write("file", "x");
  fs::create_directory(dir / "full");
  dir.write("full/inside", "x");
  struct Case {
    fs::path at;
    std::string err;
  };
  // The archive is good in every case, so only the mount point can be the cause. The whole error
  // text is compared.
  const std::vector<Case> cases{
      {dir / "missing", "Error: cannot mount on " + (dir / "missing").string() +
                            "\n\nCaused by:\n    No such file or directory (os error 2)\n"},
      {dir / "file",
       "Error: cannot mount on " + (dir / "file").string() + ": it is not a directory\n"},
      {dir / "full", "Error: cannot mount on " + (dir / "full").string() +
                         ": it is not empty (-o nonempty mounts over it)\n"},
      {"", "Error: cannot mount on an empty path\n"},
  };
  for (const Case& c : cases) {
    auto refused = xra({"mount", archive.string(), c.at.string()});
    EXPECT_EQ(refused.status, 2) << c.at;
    EXPECT_EQ(refused.err, c.err);
    EXPECT_FALSE(is_mountpoint(c.at));
  }
  // A stack that does not mount fails as every content command does.
  const std::string missing = (dir / "nothing").string();
  // Here the mount point is fine and the stack is missing: status 1, where a bad mount point or
  // option gives 2.
  auto failed = xra({"mount", missing, mountpoint.string()});
  auto conflicts = xra({"conflicts", missing});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, conflicts.err);
  EXPECT_FALSE(is_mountpoint(mountpoint));

  // Options are split at commas and checked one by one: "nonempty" is known, so the message names
  // only "rw".
  auto unknown = xra({"mount", "-o", "nonempty,rw", archive.string(), mountpoint.string()});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_THAT(unknown.err, ::testing::HasSubstr("unknown mount option 'rw'"));

  // The fixture's own member is changed because mount() and the teardown both act on it; a local
  // path would leave this mount behind.
  mountpoint = dir / "full";
  ASSERT_TRUE(mount(archive, {"-o", "nonempty"})) << log();
  EXPECT_EQ(read_text(mountpoint / "zuz/0x00000001"), "text");
}

// Without /dev/fuse (here: a mount namespace whose /dev is an empty
// tmpfs) the mount fails with a clear error, after the arguments passed.
TEST_F(MountTest, NoFuseDeviceIsAClearError) {
  // Root is needed for unshare to make the mount namespace and for the tmpfs to be mounted in it.
  if (::geteuid() != 0) GTEST_SKIP() << "hiding /dev/fuse takes a mount namespace, so root";
  const auto archive = write_archive(dir, "in.xra", {entry("zuz", 1, "text")});
  // Private propagation keeps the empty /dev from reaching the rest of the system. The shell
  // receives the xra path as $0 and the other arguments as "$@", so paths need no quoting, and
  // exec makes the exit status xra's own.
  auto failed = posecat_test::run_process(
      "/usr/bin/unshare", {"--mount", "--propagation", "private", "/bin/sh", "-c",
                           "mount -t tmpfs none /dev && exec \"$0\" \"$@\"", XRA_EXE, "mount",
                           archive.string(), mountpoint.string()});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Error: cannot mount: /dev/fuse cannot be opened (is FUSE available "
                        "here?)\n\nCaused by:\n    No such file or directory (os error 2)\n");
  EXPECT_FALSE(is_mountpoint(mountpoint));
}

} // namespace
} // namespace xra_test
