#pragma once

namespace posecat_test {

// A pseudo-terminal in raw mode, so that the bytes read from `master` are
// exactly those written to `slave` (no CR added before LF).
struct PtyPair {
  int master = -1;
  int slave = -1;
};

// Opens a pair, both ends close-on-exec. Throws std::runtime_error.
PtyPair open_raw_pty();

} // namespace posecat_test
