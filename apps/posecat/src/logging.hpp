#pragma once

namespace posecat {

// Environment variable holding the log filter.
inline constexpr const char* kLogFilterVariable = "POSECAT_LOG";

// Installs the loggers of the process, all writing one line per record to
// standard error. `filter` uses spdlog's level directives ("info",
// "quellmark_content::repository=info", comma separated); without one only
// error records are written.
void install_logger(const char* filter);

} // namespace posecat
