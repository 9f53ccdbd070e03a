/*
 * Chooses which executable a resource-limit test runs, returning an empty string when a sanitized
 * build has no usable substitute.
 */
#include "support/release_tool.hpp"

#include "support/sanitizer.hpp"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace posecat_test {

std::string tool_for_limits(const char* own, std::string_view in_build) {
  if (!kShadowMemory) return own;
  const char* release = std::getenv("POSECAT_RELEASE_BUILD");
  // An empty variable counts as unset.
  if (release == nullptr || *release == '\0') return {};
  const std::string tool = (std::filesystem::path(release) / in_build).string();
  if (::access(tool.c_str(), X_OK) != 0) return {};
  return tool;
}

} // namespace posecat_test
