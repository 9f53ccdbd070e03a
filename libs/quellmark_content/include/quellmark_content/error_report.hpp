#pragma once

#include "quellmark_content/error.hpp"

#include <string>

namespace quellmark_content {

// The report of a failed run: "Error: " and the message, then, when there
// are causes, an empty line, "Caused by:" and one line per cause (numbered
// from 0 in a field of width 5 when there are several). Ends with a newline.
std::string format_error_report(const Error& error);

} // namespace quellmark_content
