#include "logging.hpp"

#include <spdlog/cfg/helpers.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <string_view>

namespace posecat {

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

std::unique_ptr<spdlog::formatter> record_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%dT%H:%M:%SZ %* %n] %v");
  return formatter;
}

} // namespace

void install_logger(const char* filter) {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_st>();

  spdlog::set_default_logger(std::make_shared<spdlog::logger>("posecat", std::move(sink)));
  // Every logger made from here on, the content library's own among them,
  // takes this record layout and the levels below.
  spdlog::set_formatter(record_formatter());
  spdlog::set_level(spdlog::level::err);
  if (filter != nullptr) spdlog::cfg::helpers::load_levels(filter);
}

} // namespace posecat
