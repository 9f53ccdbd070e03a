#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_dat/archive.hpp"
#include "tool_common/run.hpp"

#include <expected>
#include <filesystem>

namespace xra {

using Result = tool_common::Result;

// The archive a path names in every command: the path itself when it names
// anything, else the path with the extension "xra" when that exists, else
// the path as given (its open then says what is wrong).
std::filesystem::path archive_path(const std::filesystem::path& given);

// Opens an archive, putting "failed to open XRA archive {}" over a failure.
std::expected<quellmark_dat::XraReader, quellmark_content::Error>
open_archive(const std::filesystem::path& path);

} // namespace xra
