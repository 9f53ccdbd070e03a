#include <gtest/gtest.h>
// Replaced by the end-to-end suite.
TEST(Placeholder, ExecutableBuilt) { SUCCEED(); }
