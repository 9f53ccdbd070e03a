#pragma once

#include "quellmark_remote/remote_config.hpp"

#include <filesystem>

namespace tool_common {

// Whether PATH names remote content: it is written as s3://, http:// or
// https:// and no local file or directory of that name exists (a local path
// always wins, so no command line changes meaning).
bool is_remote_path(const std::filesystem::path& path);

// How remote content is reached, as the AWS tools configure it: keys from
// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN, else from
// the profile AWS_PROFILE (or "default") of ~/.aws/credentials and
// ~/.aws/config (AWS_SHARED_CREDENTIALS_FILE, AWS_CONFIG_FILE); the region
// from AWS_REGION, AWS_DEFAULT_REGION or the profile; another service from
// AWS_ENDPOINT_URL_S3 or AWS_ENDPOINT_URL; extra trust anchors from
// AWS_CA_BUNDLE; tries from AWS_MAX_ATTEMPTS; a stall limit in seconds from
// POSECAT_REMOTE_TIMEOUT. Without keys, or with AWS_NO_SIGN_REQUEST=true,
// requests are anonymous.
quellmark_remote::RemoteConfig remote_config_from_environment();

} // namespace tool_common
