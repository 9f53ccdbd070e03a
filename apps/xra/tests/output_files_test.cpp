// Where xra writes its outputs: through special files, through symbolic
// links to their targets, keeping modes, and never leaving a temporary
// file behind.

#include "xra_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace xra_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Looks for ".tmp-" in the name of each entry below dir. It goes down into subdirectories because
// an output reached through a link may lie in one, as with sub/new.out below.
bool no_temporary_files(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) return false;
  }
  return true;
}

// Follows symbolic links, so it gives the mode of the target. The mask drops the file type bits:
// 0100640 becomes 0640. A path that cannot be read gives 0, which matches none of the modes
// expected here.
mode_t mode_of(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The two commands that write one output file, each with its inputs.
struct Writer {
  std::string name;
  // Writes the command's input files into the directory and returns the full argument list. The
  // output path is passed in because its place differs: second for pack, last for encode.
  std::function<std::vector<std::string>(const posecat_test::TempDir&, const std::string&)> args;
};

// Both inputs are fixed texts, so a command should write the same bytes whatever directory it runs
// on. That is what lets one reference output serve for each case.
std::vector<Writer> writers() {
  return {
      {"pack",
       [](const posecat_test::TempDir& dir, const std::string& output) {
         dir.write("a.txt", "contents of a\n");
         dir.write("m.txt", "zuz/a 1 a.txt yes no\n");
         return std::vector<std::string>{"pack", output, (dir / "m.txt").string()};
       }},
      {"encode",
       [](const posecat_test::TempDir& dir, const std::string& output) {
         dir.write("t.tsv", "wave\tWave\n");
         dir.write("e.tsv", "Wave\twaves\twaves at you\n");
         return std::vector<std::string>{"chat-poses", "encode", (dir / "t.tsv").string(),
                                         (dir / "e.tsv").string(), output};
       }},
  };
}

// What the command writes into a plain new file.
std::string reference_output(const Writer& writer) {
  // Uses a directory of its own, so the reference leaves nothing behind in the directory of a
  // case. A failure is thrown because gtest's fatal assertions work only in functions that return
  // void.
  posecat_test::TempDir dir;
  const auto result = xra(writer.args(dir, (dir / "plain.out").string()));
  if (result.status != 0) throw std::runtime_error(result.err);
  return read_text(dir / "plain.out");
}

// One kind of output path. The order is fixed: prepare sets up the directory and names the output,
// the command runs, then check looks at what became of it.
struct OutputCase {
  std::string name;
  // Prepares the directory and returns OUTPUT.
  std::function<std::string(const posecat_test::TempDir&)> prepare;
  // Checks the directory afterwards, given what a plain file would hold.
  std::function<void(const posecat_test::TempDir&, const std::string&)> check;
};

std::vector<OutputCase> output_cases() {
  return {
      {"device is written through",
       [](const posecat_test::TempDir&) { return std::string("/dev/null"); },
       [](const posecat_test::TempDir&, const std::string&) {
         // A writer that renamed a finished file over its output would leave a regular file here,
         // so the path must still be a character device.
         struct stat st{};
         ASSERT_EQ(::stat("/dev/null", &st), 0);
         EXPECT_TRUE(S_ISCHR(st.st_mode));
       }},
      {"symbolic link keeps pointing at its replaced target",
       [](const posecat_test::TempDir& dir) {
         // The link text is relative and so counts from the link's own directory. The mode is set
         // outright, so the umask has no part in it, and 0640 differs from the 0644 that a new
         // file gets under a umask of 022.
         dir.write("real.out", "old");
         fs::permissions(dir / "real.out", fs::perms(0640));
         fs::create_symlink("real.out", dir / "link.out");
         return (dir / "link.out").string();
       },
       [](const posecat_test::TempDir& dir, const std::string& expected) {
         EXPECT_TRUE(fs::is_symlink(dir / "link.out"));
         // read_symlink gives the stored text, not a resolved path, so this also fails if the link
         // was made anew with a full path.
         EXPECT_EQ(fs::read_symlink(dir / "link.out"), "real.out");
         EXPECT_EQ(read_text(dir / "real.out"), expected);
         EXPECT_EQ(mode_of(dir / "real.out"), 0640u);
       }},
      {"dangling symbolic link gets its target created",
       [](const posecat_test::TempDir& dir) {
         // The directory has to exist beforehand: only the file at the end of the link is missing.
         fs::create_directory(dir / "sub");
         fs::create_symlink("sub/new.out", dir / "link.out");
         return (dir / "link.out").string();
       },
       [](const posecat_test::TempDir& dir, const std::string& expected) {
         EXPECT_TRUE(fs::is_symlink(dir / "link.out"));
         EXPECT_EQ(read_text(dir / "sub" / "new.out"), expected);
       }},
      {"existing file keeps its mode",
       [](const posecat_test::TempDir& dir) {
         dir.write("private.out", "old");
         // With 0600, a replacement that took the mode of a new file would open private contents
         // to others.
         fs::permissions(dir / "private.out", fs::perms(0600));
         return (dir / "private.out").string();
       },
       [](const posecat_test::TempDir& dir, const std::string& expected) {
         EXPECT_EQ(read_text(dir / "private.out"), expected);
         EXPECT_EQ(mode_of(dir / "private.out"), 0600u);
       }},
      {"name of 244 bytes",
       [](const posecat_test::TempDir& dir) { return (dir / std::string(244, 'n')).string(); },
       [](const posecat_test::TempDir& dir, const std::string& expected) {
         // The mark ".tmp-" and six random characters as mkstemp fills in make 11 bytes. Added to
         // this name they give 244 + 11 = 255, just within the usual limit.
         EXPECT_EQ(read_text(dir / std::string(244, 'n')), expected);
       }},
      {"name of 255 bytes",
       [](const posecat_test::TempDir& dir) { return (dir / std::string(255, 'x')).string(); },
       [](const posecat_test::TempDir& dir, const std::string& expected) {
         // Common Linux file systems take names of up to 255 bytes, so a temporary name cannot be
         // this one with something added.
         EXPECT_EQ(read_text(dir / std::string(255, 'x')), expected);
       }},
  };
}

// Runs both commands on each output case, each time in a fresh directory, so that no link or mode
// carries over. The checks after the run do not stop the loop, so one failing case does not hide
// the others.
TEST(OutputFileTest, EveryKindOfOutputGetsTheBytes) {
  for (const auto& writer : writers()) {
    const std::string expected = reference_output(writer);
    for (const auto& c : output_cases()) {
      SCOPED_TRACE(writer.name + ": " + c.name);
      posecat_test::TempDir dir;
      const std::string output = c.prepare(dir);
      const auto result = xra(writer.args(dir, output));
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      c.check(dir, expected);
      EXPECT_TRUE(no_temporary_files(dir.path()));
    }
  }
}

TEST(OutputFileTest, StandardOutputFifoAndTerminalAreWrittenThrough) {
  for (const auto& writer : writers()) {
    const std::string expected = reference_output(writer);
    SCOPED_TRACE(writer.name);
    posecat_test::TempDir dir;

    const auto piped = xra(writer.args(dir, "/dev/stdout"));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, expected);

    // The same command again with a terminal as standard output, where a program could choose to
    // act differently. The bytes must match those sent to the pipe.
    posecat_test::RunOptions terminal;
    terminal.stdout_terminal = true;
    const auto shown =
        posecat_test::run_process(XRA_EXE, writer.args(dir, "/dev/stdout"), terminal);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, expected) << "binary output is not escaped";

    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto args = writer.args(dir, fifo.string());
    // The shell takes the program as $0, the FIFO as $1 and the copy as $2. The reader goes to the
    // background first, since opening a FIFO for writing blocks until someone reads. After "shift
    // 2" only the writer's arguments are left in "$@", while $0 stays. The status is saved before
    // wait, which would overwrite it, and wait lets cat finish before the copy is compared.
    std::vector<std::string> script = {
        "-c", R"(cat "$1" > "$2" & shift 2; "$0" "$@"; s=$?; wait; exit $s)", XRA_EXE,
        fifo.string(), (dir / "from_fifo").string()};
    script.insert(script.end(), args.begin(), args.end());
    posecat_test::RunOptions bounded;
    // If the command never opened the FIFO, cat would block and wait with it, so the run gets a
    // limit of 20 seconds.
    bounded.timeout = std::chrono::milliseconds(20000);
    const auto through = posecat_test::run_process("/bin/sh", script, bounded);
    EXPECT_EQ(through.status, 0) << through.err;
    EXPECT_EQ(read_text(dir / "from_fifo"), expected);
    // The path must still be the FIFO, not a regular file put in its place.
    EXPECT_TRUE(fs::is_fifo(fifo));
  }
}

TEST(OutputFileTest, AFailedWriteLeavesTheOutputAndNoTemporaryFile) {
  posecat_test::TempDir dir;
  // The entry is stored uncompressed, so the archive needs more than 1 MiB while the limit below
  // is 8 * 512 = 4096 bytes. The inputs are written before the limit applies, which holds only
  // inside the shell.
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>((i * 7919) >> 3);
  dir.write("big.bin", big);
  dir.write("m.txt", "zuz/a 1 big.bin no no\n");
  dir.write("out.xra", "old");
  // 8 blocks of 512 bytes: the archive cannot be written in full.
  const auto result = posecat_test::run_process(
      "/bin/sh", {"-c", R"(ulimit -f 8 && exec "$0" pack "$1" "$2")", XRA_EXE,
                  (dir / "out.xra").string(), (dir / "m.txt").string()});
  // Going over the file size limit raises SIGXFSZ, which kills a process by default. Signal 0 and
  // status 1 show that the write failed with an error that could be reported. Because of exec,
  // both values are the program's own and not the shell's.
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: could not write " + (dir / "out.xra").string() +
                            "\n\nCaused by:\n    cannot write the temporary file: File too large "
                            "(os error 27)\n");
  EXPECT_EQ(read_text(dir / "out.xra"), "old");
  EXPECT_TRUE(no_temporary_files(dir.path()));
}

// Decodes one good table into pairs of paths that lead to the same file. The table is made once in
// base, apart from the directories of the cases, so comparing names before and after sees only
// what decode did.
TEST(OutputFileTest, DecodeRefusesTwoOutputsThatAreOneFile) {
  posecat_test::TempDir base;
  base.write("t.tsv", "wave\tWave\n");
  base.write("e.tsv", "Wave\twaves\twaves at you\n");
  const auto table = (base / "table.bin").string();
  ASSERT_EQ(
      xra({"chat-poses", "encode", (base / "t.tsv").string(), (base / "e.tsv").string(), table})
          .status,
      0);

  // In the first two cases the file does not exist yet, so the clash has to be found without one
  // to look at. In the last two it exists under two names, as a link or as a second hard link.
  const struct {
    std::string name;
    std::function<void(const posecat_test::TempDir&)> prepare;
    std::string tokens, emotes;
  } cases[] = {
      {"same new name", [](const posecat_test::TempDir&) {}, "same.tsv", "same.tsv"},
      {"same new file by two spellings", [](const posecat_test::TempDir&) {}, "same.tsv",
       "./sub/../same.tsv"},
      {"existing file and a link to it",
       [](const posecat_test::TempDir& dir) {
         dir.write("same.tsv", "keep");
         fs::create_symlink("same.tsv", dir / "link.tsv");
       },
       "same.tsv", "link.tsv"},
      {"two hard links",
       [](const posecat_test::TempDir& dir) {
         dir.write("same.tsv", "keep");
         fs::create_hard_link(dir / "same.tsv", dir / "other.tsv");
       },
       "same.tsv", "other.tsv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    posecat_test::TempDir dir;
    // The spelling "./sub/../same.tsv" leads to same.tsv only if sub exists.
    fs::create_directory(dir / "sub");
    c.prepare(dir);
    const auto before = names_in(dir.path());
    const auto tokens = (dir / c.tokens).string();
    const auto emotes = (dir / c.emotes).string();
    const auto result = xra({"chat-poses", "decode", table, tokens, emotes});
    EXPECT_EQ(result.status, 1);
    // Both paths are reported as given, so the second spelling appears with its "./sub/.." intact.
    EXPECT_EQ(result.err, "Error: " + tokens + " and " + emotes +
                              " name the same file; each output needs its own\n");
    EXPECT_EQ(names_in(dir.path()), before);
    // Only the last two cases have this file, and it must be untouched. For the first two, the
    // comparison of names already shows that nothing was created.
    if (fs::exists(dir / "same.tsv")) {
      EXPECT_EQ(read_text(dir / "same.tsv"), "keep");
    }
  }

  // Standard output twice is no conflict: both sections arrive, into a
  // pipe and into a file alike.
  const std::string sections = "# token\tpose\nwave\tWave\n# pose\tmy_emote\tother_emote\n"
                               "Wave\twaves\twaves at you\n";
  const auto both = xra({"chat-poses", "decode", table, "/dev/stdout", "/dev/stdout"});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.out, sections);
  // On Linux, opening /dev/stdout when it is a regular file starts at offset 0 again. A second
  // separate open could therefore write over the first section, which a pipe would not show.
  posecat_test::RunOptions into_file;
  into_file.stdout_path = base.write("stdout.tsv", "");
  const auto redirected = posecat_test::run_process(
      XRA_EXE, {"chat-poses", "decode", table, "/dev/stdout", "/dev/stdout"}, into_file);
  EXPECT_EQ(redirected.status, 0) << redirected.err;
  EXPECT_EQ(read_text(base / "stdout.tsv"), sections);
  EXPECT_FALSE(fs::is_symlink(base / "stdout.tsv"));
}

} // namespace
} // namespace xra_test
