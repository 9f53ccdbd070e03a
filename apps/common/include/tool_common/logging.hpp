#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace tool_common {

// The log filter of a tool's environment: the variable `name`, or when it
// is unset the variable `fallback` (empty: none). Null when neither is set.
const char* log_filter(const char* name, const char* fallback = nullptr) noexcept;

// Sets up the loggers of the process, all writing one line per record to
// standard error; `tool` names the default logger. `filter` uses spdlog's
// level directives ("info", "quellmark_content::repository=info", comma
// separated); without one only error records are written. The loggers are
// made when first asked for: most runs write no record at all.
void install_logger(std::string_view tool, const char* filter);

// Whether a record below ERROR can be written at all: only with a filter.
bool logs_below_error() noexcept;

// The logger `name`, with the process's record layout and levels.
std::shared_ptr<spdlog::logger> named_logger(const std::string& name);

} // namespace tool_common
