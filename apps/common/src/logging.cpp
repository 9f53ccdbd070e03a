#include "tool_common/logging.hpp"

#include "tool_common/terminal_escape.hpp"

#include <spdlog/cfg/helpers.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace tool_common {

namespace {

// The level in upper case, padded to the width of the longest name.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string_view name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }

  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<UpperLevelFlag>();
  }

private:
  static std::string_view level_name(spdlog::level::level_enum level) noexcept {
    switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO ";
    case spdlog::level::warn:
      return "WARN ";
    default:
      return "ERROR";
    }
  }
};

// The record's text with archive text made safe for a terminal, so that a
// control character in a file name can neither drive the terminal nor
// start what looks like a record of its own.
class EscapedTextFlag final : public spdlog::custom_flag_formatter {
public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (!tool_common::needs_terminal_escape(text)) {
      dest.append(text.data(), text.data() + text.size());
      return;
    }
    const std::string escaped = tool_common::escape_for_terminal(text);
    dest.append(escaped.data(), escaped.data() + escaped.size());
  }

  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<EscapedTextFlag>();
  }
};

std::unique_ptr<spdlog::formatter> record_formatter(bool terminal) {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<UpperLevelFlag>('*');
  if (terminal) {
    formatter->add_flag<EscapedTextFlag>('~').set_pattern("[%Y-%m-%dT%H:%M:%SZ %* %n] %~");
  } else {
    formatter->set_pattern("[%Y-%m-%dT%H:%M:%SZ %* %n] %v");
  }
  return formatter;
}

struct LogSettings {
  std::string tool;
  std::string filter;
  bool filtered = false; // a filter was given, possibly empty
  bool made = false;
};

LogSettings& settings() {
  static LogSettings s;
  return s;
}

void make_loggers(const LogSettings& s) {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_st>();

  spdlog::set_default_logger(std::make_shared<spdlog::logger>(s.tool, std::move(sink)));
  // Every logger made from here on, the content library's own among them,
  // takes this record layout and the levels below.
  spdlog::set_formatter(record_formatter(::isatty(STDERR_FILENO) == 1));
  spdlog::set_level(spdlog::level::err);
  if (s.filtered) spdlog::cfg::helpers::load_levels(s.filter);
}

} // namespace

const char* log_filter(const char* name, const char* fallback) noexcept {
  if (const char* filter = std::getenv(name)) return filter;
  return fallback != nullptr ? std::getenv(fallback) : nullptr;
}

void install_logger(std::string_view tool, const char* filter) {
  LogSettings& s = settings();
  s.tool = tool;
  s.filtered = filter != nullptr;
  s.filter = s.filtered ? filter : "";
  s.made = false;
}

bool logs_below_error() noexcept {
  return settings().filtered;
}

std::shared_ptr<spdlog::logger> named_logger(const std::string& name) {
  LogSettings& s = settings();
  if (!s.made) {
    make_loggers(s);
    s.made = true;
  }
  auto log = spdlog::get(name);
  if (!log) {
    // Made through the registry, it takes the levels and layout set for
    // the process.
    log = spdlog::default_logger()->clone(name);
    spdlog::initialize_logger(log);
  }
  return log;
}

} // namespace tool_common
