#include "quellmark_dat/error.hpp"

#include <cerrno>
#include <gtest/gtest.h>

namespace quellmark_dat {
namespace {

struct TextCase {
  DatError error;
  const char* text;
};

TEST(DatErrorTest, DisplayTexts) {
  const TextCase cases[] = {
      {DatError::io(IoError::unexpected_eof()), "IO error: failed to fill whole buffer"},
      {DatError::io(IoError::from_errno(ENOENT)),
       "IO error: No such file or directory (os error 2)"},
      {DatError::bin_read(BinReadError::unexpected_eof()),
       "Binary read error: failed to fill whole buffer"},
      {DatError::not_found(0x0E000007), "File ID 0E000007 not found in provider"},
      {DatError::not_found(0x1F), "File ID 0000001F not found in provider"},
      {DatError::duplicate_id(0xAB), "Duplicate File ID 000000AB detected"},
      {DatError::duplicate_namespaced_id("zuz/portal", 7),
       "Duplicate namespaced file zuz/portal:00000007 detected"},
      {DatError::invalid_magic("XRA"), "Invalid magic for format: XRA"},
      {DatError::unsupported_version(3), "Unsupported version: 3"},
      {DatError::unsupported_version(16), "Unsupported version: 16"},
      {DatError::invalid_namespace("namespace label cannot be empty"),
       "Invalid namespace: namespace label cannot be empty"},
      {DatError::corruption("XRA index size overflow"),
       "Corruption detected: XRA index size overflow"},
      {DatError::decompression_failed(0xFFFFFFFF), "Failed to recover compressed file FFFFFFFF"},
      {DatError::path_error("missing.xra", IoError::from_errno(ENOENT)),
       "Failed to open file at missing.xra: No such file or directory (os error 2)"},
      {DatError::path_error("bad\xff.xra", IoError::from_errno(ENOENT)),
       "Failed to open file at bad\xEF\xBF\xBD.xra: No such file or directory (os error 2)"},
      {DatError::other("x"), "Other error: x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(DatErrorTest, ChainEndsOrContinuesWithInnerError) {
  EXPECT_EQ(DatError::path_error("a", IoError::from_errno(ENOENT)).source_chain(),
            std::vector<std::string>{"No such file or directory (os error 2)"});
  EXPECT_EQ(DatError::io(IoError::unexpected_eof()).source_chain(),
            std::vector<std::string>{"failed to fill whole buffer"});
  BinReadError framed = BinReadError::unexpected_eof();
  framed.with_field("my_emote", "ChatEmoteData").with_field("chat_emote_hash", "ChatPoseTable");
  EXPECT_EQ(DatError(framed).source_chain(),
            std::vector<std::string>{"failed to fill whole buffer\n"
                                     "While parsing field 'my_emote' in ChatEmoteData\n"
                                     "While parsing field 'chat_emote_hash' in ChatPoseTable"});
  for (const auto& leaf :
       {DatError::not_found(1), DatError::corruption("x"), DatError::invalid_namespace("y")}) {
    EXPECT_TRUE(leaf.source_chain().empty()) << leaf.to_string();
  }
}

TEST(DatErrorTest, DebugForm) {
  EXPECT_EQ(DatError::not_found(31).debug_string(), "NotFound(31)");
  EXPECT_EQ(DatError::invalid_magic("XRA").debug_string(), "InvalidMagic(\"XRA\")");
  EXPECT_EQ(DatError::duplicate_namespaced_id("a", 2).debug_string(),
            "DuplicateNamespacedId { namespace: \"a\", file_id: 2 }");
  EXPECT_EQ(DatError::io(IoError::from_errno(ENOENT)).debug_string(),
            "Io(os error 2: \"No such file or directory\")");
  EXPECT_EQ(DatError::io(IoError::unexpected_eof()).debug_string(),
            "Io(unexpected end of file: \"failed to fill whole buffer\")");
  EXPECT_EQ(DatError::path_error("a\"b", IoError::from_errno(EACCES)).debug_string(),
            "PathError { path: \"a\\\"b\", source: os error 13: \"Permission denied\" }");
  EXPECT_EQ(DatError::corruption("line\nbreak\t\\").debug_string(),
            "Corruption(\"line\\nbreak\\t\\\\\")");
}

TEST(BinReadErrorTest, AssertionNamesMessageAndPosition) {
  EXPECT_EQ(BinReadError::assertion("Unsupported PString length size", 0x10).to_string(),
            "Unsupported PString length size at 0x10");
}

} // namespace
} // namespace quellmark_dat
