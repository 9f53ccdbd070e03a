/*
 * Tells remote locations from local paths and builds the remote configuration from environment
 * variables and the AWS credentials and config files. For a setting found in several places the
 * environment wins, and the files fill in what it leaves out. An empty variable counts as unset
 * throughout, since env returns an empty string for both. The profile name must be settled first,
 * because it selects the section read from each file.
 */
#include "tool_common/remote_environment.hpp"

#include "quellmark_remote/remote_location.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace tool_common {
namespace {

using Section = std::map<std::string, std::string>;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The keys of section `name` of an INI file as the AWS tools write them; an
// unreadable file has none.
Section read_section(const std::string& file, std::string_view name) {
  Section section;
  if (file.empty()) return section;
  std::ifstream in(file);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    const std::string_view text = trim(line);
    if (text.empty() || text.front() == '#' || text.front() == ';') continue;
    if (text.front() == '[') {
      const auto close = text.find(']');
      // Blanks inside the brackets and text after them are ignored: "[ profile dev ] x" names
      // "profile dev". A header without a closing bracket matches nothing and still ends the
      // section before it.
      inside = close != std::string_view::npos && trim(text.substr(1, close - 1)) == name;
      continue;
    }
    if (!inside) continue;
    // Split at the first '=', so a value may hold more of them: "k = a=b" gives "k" and "a=b". A
    // repeated key keeps its last value.
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    section[std::string(trim(text.substr(0, equals)))] = std::string(trim(text.substr(equals + 1)));
  }
  return section;
}

std::string home_file(const char* override_name, const char* relative) {
  std::string file = env(override_name);
  if (!file.empty()) return file;
  const std::string home = env("HOME");
  // Without HOME the empty path makes read_section return no keys.
  if (home.empty()) return {};
  return home + "/" + relative;
}

std::string value_of(const Section& section, const char* key) {
  const auto it = section.find(key);
  return it != section.end() ? it->second : std::string();
}

bool is_true(const std::string& text) {
  return text == "true" || text == "1";
}

} // namespace

bool is_remote_path(const std::filesystem::path& path) {
  // A local entry of that name wins over the remote reading. lstat does not follow links, so even
  // a dangling symlink counts as local.
  if (!quellmark_remote::looks_remote(path.native())) return false;
  struct stat info{};
  return ::lstat(path.c_str(), &info) != 0;
}

quellmark_remote::RemoteConfig remote_config_from_environment() {
  quellmark_remote::RemoteConfig config;
  std::string profile = env("AWS_PROFILE");
  if (profile.empty()) profile = env("AWS_DEFAULT_PROFILE");
  if (profile.empty()) profile = "default";
  const Section credentials =
      read_section(home_file("AWS_SHARED_CREDENTIALS_FILE", ".aws/credentials"), profile);
  // The config file puts "profile " before each name but the default one: profile "dev" is found
  // under "[profile dev]", while the credentials file has plain "[dev]".
  const Section settings = read_section(home_file("AWS_CONFIG_FILE", ".aws/config"),
                                        profile == "default" ? profile : "profile " + profile);

  quellmark_remote::AwsCredentials keys{env("AWS_ACCESS_KEY_ID"), env("AWS_SECRET_ACCESS_KEY"),
                                        env("AWS_SESSION_TOKEN")};
  // Id, secret and token are replaced together, so they come from one source and are never mixed.
  // With only AWS_ACCESS_KEY_ID set, that id is dropped and the credentials file is tried, then
  // the config file.
  for (const Section* section : {&credentials, &settings}) {
    if (!keys.access_key_id.empty() && !keys.secret_access_key.empty()) break;
    keys = {value_of(*section, "aws_access_key_id"), value_of(*section, "aws_secret_access_key"),
            value_of(*section, "aws_session_token")};
  }
  if (!keys.access_key_id.empty() && !keys.secret_access_key.empty() &&
      !is_true(env("AWS_NO_SIGN_REQUEST"))) {
    config.credentials = std::move(keys);
  }

  for (std::string region :
       {env("AWS_REGION"), env("AWS_DEFAULT_REGION"), value_of(settings, "region")}) {
    // The first non-empty candidate wins; with none, the value RemoteConfig starts with stays.
    if (!region.empty()) {
      config.region = std::move(region);
      break;
    }
  }
  for (std::string endpoint :
       {env("AWS_ENDPOINT_URL_S3"), env("AWS_ENDPOINT_URL"), value_of(settings, "endpoint_url")}) {
    if (!endpoint.empty()) {
      config.endpoint_url = std::move(endpoint);
      break;
    }
  }
  config.ca_bundle = env("AWS_CA_BUNDLE");
  if (config.ca_bundle.empty()) config.ca_bundle = value_of(settings, "ca_bundle");

  const auto number = [](const std::string& text) -> std::optional<int> {
    int value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a decimal number of at least 1 that fits an int: "5s", "0", "-3" and
    // an overflowing number all give nothing, which leaves the setting as it was.
    if (ec != std::errc() || ptr != text.data() + text.size() || value < 1) return std::nullopt;
    return value;
  };
  // Capped at 10: "3" gives 3 and "50" gives 10.
  if (auto attempts = number(env("AWS_MAX_ATTEMPTS"))) config.attempts = std::min(*attempts, 10);
  if (auto seconds = number(env("POSECAT_REMOTE_TIMEOUT"))) {
    config.stall_timeout = std::chrono::seconds(*seconds);
    config.connect_timeout = std::chrono::seconds(*seconds);
  }
  return config;
}

} // namespace tool_common
