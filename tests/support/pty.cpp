/*
 * Opens a pseudo-terminal pair step by step, closing what is already open before it throws.
 */
#include "support/pty.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace posecat_test {

PtyPair open_raw_pty() {
  const auto fail = [](const std::string& what, int master) {
    // close() may change errno, so the cause is saved first.
    const int saved = errno;
    if (master >= 0) ::close(master);
    throw std::runtime_error(what + ": " + std::strerror(saved));
  };
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) fail("posix_openpt", -1);
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) fail("grantpt", master);
  const char* name = ::ptsname(master);
  if (name == nullptr) fail("ptsname", master);
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) fail("open pty slave", master);
  termios mode{};
  if (::tcgetattr(slave, &mode) != 0) {
    ::close(slave);
    fail("tcgetattr", master);
  }
  ::cfmakeraw(&mode);
  if (::tcsetattr(slave, TCSANOW, &mode) != 0) {
    ::close(slave);
    fail("tcsetattr", master);
  }
  // The caller owns both descriptors and has to close them.
  return {master, slave};
}

} // namespace posecat_test
