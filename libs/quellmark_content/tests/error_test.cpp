/*
 * Checks how errors from the system, the archive reader and the record reader turn into one
 * message with a list of causes. Wrapping comes in two forms: context puts a new sentence on top
 * and moves the old message into the causes, while quoting joins the old message to a lead and
 * leaves no causes. Either way the underlying error stays reachable through its OS number or kind.
 */
#include "quellmark_content/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

namespace quellmark_content {
namespace {

using quellmark_dat::BinReadError;
using quellmark_dat::DatError;
using quellmark_dat::IoError;

// The old message becomes the first cause and its own cause follows, so the chain grows by one and
// loses nothing.
TEST(ErrorTest, ContextPutsSentenceOverWholeChain) {
  Error error = Error::from_dat(DatError::io(IoError::unexpected_eof()))
                    .context("failed to load chat pose table for soul emote catalog");
  EXPECT_EQ(error.message(), "failed to load chat pose table for soul emote catalog");
  EXPECT_EQ(error.causes(), (std::vector<std::string>{"IO error: failed to fill whole buffer",
                                                      "failed to fill whole buffer"}));
}

TEST(ErrorTest, DatErrorWithoutSourceHasNoCauses) {
  Error error = Error::from_dat(DatError::not_found(0x0E000007));
  EXPECT_EQ(error.message(), "File ID 0E000007 not found in provider");
  EXPECT_TRUE(error.causes().empty());
}

// An early end of data and a missing file id carry no errno, so they must report none rather than
// zero.
TEST(ErrorTest, EveryWayInKeepsItsOsErrorUnderContextAndQuoting) {
  const struct {
    const char* name;
    Error error;
    std::optional<int> os_error;
  } cases[] = {
      {"errno", Error::from_errno(EPIPE), EPIPE},
      {"I/O error", Error::from_io(IoError::from_errno(EIO)), EIO},
      {"early end", Error::from_io(IoError::unexpected_eof()), std::nullopt},
      {"DatError Io", Error::from_dat(DatError::io(IoError::from_errno(ENOENT))), ENOENT},
      {"DatError PathError",
       Error::from_dat(DatError::path_error("a", IoError::from_errno(EACCES))), EACCES},
      {"DatError BinRead",
       Error::from_dat(DatError::bin_read(BinReadError::io(IoError::from_errno(ENOMEM)))), ENOMEM},
      {"record error", Error::from_bin_read(BinReadError::io(IoError::from_errno(ENOMEM))), ENOMEM},
      {"record at its end", Error::from_bin_read(BinReadError::unexpected_eof()), std::nullopt},
      {"DatError without errno", Error::from_dat(DatError::not_found(7)), std::nullopt},
      {"text", Error("plain"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.os_error(), c.os_error) << c.name;
    // The cases are const, so each check wraps a fresh copy and no wrapping builds on an earlier
    // one.
    EXPECT_EQ(Error(c.error).context("over").os_error(), c.os_error) << c.name;
    EXPECT_EQ(Error(c.error).quoted("lead: ").context("over").os_error(), c.os_error) << c.name;
    // Comparing an empty optional with ENOMEM gives false, so the cases without an errno are
    // covered too.
    EXPECT_EQ(Error(c.error).context("over").is_out_of_memory(), c.os_error == ENOMEM) << c.name;
  }
}

TEST(ErrorTest, FromErrnoWithContextIsTheSentenceOverTheSystemText) {
  const Error error = Error::from_errno(ENOENT).context("cannot read x");
  EXPECT_EQ(error.message(), "cannot read x");
  EXPECT_EQ(error.causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
}

// The system text is already inside the quoted message, so no cause repeats it. The kind must
// survive, since callers can no longer find it in a chain.
TEST(ErrorTest, QuotedIsOneMessageWithoutTheChain) {
  const Error error = Error::from_dat(DatError::path_error("a.xra", IoError::from_errno(ENOENT)))
                          .quoted("Could not open XRA archive a.xra: ");
  EXPECT_EQ(error.message(), "Could not open XRA archive a.xra: Failed to open file at a.xra: No "
                             "such file or directory (os error 2)");
  EXPECT_TRUE(error.causes().empty());
  EXPECT_EQ(error.dat_error()->kind(), quellmark_dat::DatErrorKind::PathError);
}

// The field added to the record error is part of its text, so the whole of to_string() is expected
// in the message and nothing is split off into causes.
TEST(ErrorTest, ARecordErrorIsItsWholeTextAsOneMessage) {
  BinReadError record = BinReadError::unexpected_eof();
  record.with_field("id", "ChatPoseTable");
  const Error error = Error::from_bin_read(record);
  EXPECT_EQ(error.message(), record.to_string());
  EXPECT_TRUE(error.causes().empty());
  EXPECT_EQ(error.dat_error()->kind(), quellmark_dat::DatErrorKind::BinRead);
}

} // namespace
} // namespace quellmark_content
