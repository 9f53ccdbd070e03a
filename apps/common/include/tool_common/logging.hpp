#pragma once

#include <string_view>

namespace tool_common {

// The log filter of a tool's environment: the variable `name`, or when it
// is unset the variable `fallback` (empty: none). Null when neither is set.
const char* log_filter(const char* name, const char* fallback = nullptr) noexcept;

// Installs the loggers of the process, all writing one line per record to
// standard error; `tool` names the default logger. `filter` uses spdlog's
// level directives ("info", "quellmark_content::repository=info", comma
// separated); without one only error records are written.
void install_logger(std::string_view tool, const char* filter);

} // namespace tool_common
