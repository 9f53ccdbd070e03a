/*
 * Checks the buffered writer against pipes, a string and a device that refuses data. Bytes may
 * wait in the writer's buffer, so each test flushes before it compares what arrived with what was
 * written. The pipe tests then close the write end before they read.
 */
#include "tool_common/output.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Stops at end of file, which a pipe reports only once its write end is closed; with that end
// still open, the read would block.
std::string read_all(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(got));
  return text;
}

TEST(Output, EscapesOnlyArchiveTextAndOnlyWhenAsked) {
  for (const bool escape : {false, true}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
      tool_common::Output out(fds[1], escape);
      out.write("token:\t");
      out.write_text("\x1B[2J");
      out.print(" {}\n", "\x07");
      EXPECT_TRUE(out.flush());
    }
    ::close(fds[1]);
    EXPECT_EQ(read_all(fds[0]), escape ? "token:\t\\x1B[2J \x07\n" : "token:\t\x1B[2J \x07\n");
    ::close(fds[0]);
  }
}

TEST(Output, CollectsIntoMemoryInOrderAndUnescaped) {
  std::string sink;
  const std::string large(70000, 'x'); // past the buffer: written straight through
  {
    tool_common::Output out(sink);
    out.write("a");
    out.write_text("\x1B[2J");
    out.write(large);
    out.print("{}", 7);
    EXPECT_TRUE(out.flush());
  }
  EXPECT_EQ(sink, "a\x1B[2J" + large + "7");
}

// /dev/full fails every write with ENOSPC, so the error shows up at the flush.
TEST(Output, FirstWriteErrorIsKeptAsAValue) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  tool_common::Output out(full, false);
  out.write("row\n");
  EXPECT_FALSE(out.failed()); // still buffered
  EXPECT_FALSE(out.flush());
  EXPECT_EQ(out.error(), ENOSPC);
  out.write(std::string(100000, 'x')); // dropped, not retried
  EXPECT_FALSE(out.flush());
  EXPECT_EQ(out.error(), ENOSPC);
  ::close(full);
}

TEST(Output, LargeWritesKeepTheirOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Nothing reads until the writer is done, so all 200010 bytes must fit in the pipe; with the
  // usual 64 KiB the write would block forever.
  ASSERT_EQ(::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
  const std::string big(200000, 'b');
  {
    tool_common::Output out(fds[1], false);
    out.write("head\n");
    out.write(big);
    out.write("tail\n");
    EXPECT_TRUE(out.flush());
  }
  ::close(fds[1]);
  EXPECT_EQ(read_all(fds[0]), "head\n" + big + "tail\n");
  ::close(fds[0]);
}

} // namespace
