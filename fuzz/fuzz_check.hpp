#pragma once

// How a fuzz target body reports a broken invariant: a message, then an
// abort the fuzzer records as a finding.

#include <cstdio>
#include <cstdlib>

namespace posecat_fuzz {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

} // namespace posecat_fuzz
