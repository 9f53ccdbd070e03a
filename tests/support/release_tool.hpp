#pragma once

#include <string>
#include <string_view>

namespace posecat_test {

// The tool to run under a cap on its memory or descriptors. In a sanitized
// build such a cap measures the sanitizer runtime rather than the tool, so
// the release build's copy runs instead: `in_build` (apps/posecat/posecat)
// under the directory POSECAT_RELEASE_BUILD names. Empty when there is no
// such copy; other builds get `own`, their own copy.
std::string tool_for_limits(const char* own, std::string_view in_build);

} // namespace posecat_test
