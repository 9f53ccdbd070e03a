/*
 * Checks that flag_names lists known flags by name, shows the remaining bits as one hex number and
 * gives "-" for none: 0xFF less 0x01 and 0x04 leaves 0xFA.
 */
#include "tool_common/entry_text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(EntryText, FlagNames) {
  const struct {
    std::uint8_t flags;
    const char* names;
  } cases[] = {
      {0x00, "-"},
      {0x01, "compressed"},
      {0x04, "fallback"},
      {0x05, "compressed,fallback"},
      {0x02, "0x02"},
      {0xFF, "compressed,fallback,0xFA"},
      {static_cast<std::uint8_t>(0xFF & tool_common::kNamedFlags), "compressed,fallback"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tool_common::flag_names(c.flags), c.names) << int(c.flags);
  }
}

} // namespace
