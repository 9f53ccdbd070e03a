#pragma once

// CLI11 includes <iostream>, whose static object sets up the standard
// streams and the C++ locale before main: a sixth of the instructions of a
// whole run, spent even when the option parser is never built. This brings
// in what CLI11 needs from <iostream> without that object; the parser's
// caller sets the streams up first (StreamSetup).
#include <istream>
#include <ostream>

#ifndef _GLIBCXX_IOSTREAM
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
} // namespace std
#endif

#include <CLI/CLI.hpp>

namespace posecat {

// Sets the standard streams up on first use; once is enough.
inline void set_up_streams() {
  static const std::ios_base::Init streams;
}

} // namespace posecat
