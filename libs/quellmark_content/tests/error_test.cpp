#include "quellmark_content/error.hpp"

#include <gtest/gtest.h>

namespace quellmark_content {
namespace {

using quellmark_dat::DatError;
using quellmark_dat::IoError;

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

} // namespace
} // namespace quellmark_content
