#pragma once

#include "base/archive_open.hpp"
#include "tool_common/output.hpp"

#include "quellmark_dat/entry_reader.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace xra {

// What `which` found: some archive holds the key, none does, or a copy
// could not be read (it is listed with its error).
enum class WhichFound { Held, NotHeld, Unreadable };

// Lists the mounted archives holding the key and the one served.
std::expected<WhichFound, quellmark_content::Error> run_which(const std::filesystem::path& path,
                                                              const std::string& label,
                                                              std::uint32_t file_id, bool json);

// Reports the keys added, removed or changed; true when anything differs.
std::expected<bool, quellmark_content::Error> run_diff(const std::filesystem::path& old_path,
                                                       const std::filesystem::path& new_path,
                                                       bool json, bool stored,
                                                       quellmark_dat::EntryReadLimits limits);

// run_diff's report into `out`, unflushed.
std::expected<bool, quellmark_content::Error>
write_diff(const std::filesystem::path& old_path, const std::filesystem::path& new_path, bool json,
           bool stored, tool_common::Output& out, quellmark_dat::EntryReadLimits limits = {});

// The soul-emote catalog as posecat lists it, or as JSON.
Result run_catalog(const std::filesystem::path& path, bool json);

// Every key that more than one mounted archive holds, with the copy served
// and the copies it shadows.
Result run_conflicts(const std::filesystem::path& path, bool json);

} // namespace xra
