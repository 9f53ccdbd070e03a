#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_dat/archive.hpp"
#include "tool_common/run.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace xra {

using Result = tool_common::Result;

// The archive a path names in every command: the path itself when it names
// anything, else the path with the extension "xra" when that exists, else
// the path as given (its open then says what is wrong).
std::filesystem::path archive_path(const std::filesystem::path& given);

// Opens an archive, putting "failed to open XRA archive {}" over a failure.
std::expected<quellmark_dat::XraReader, quellmark_content::Error>
open_archive(const std::filesystem::path& path);

// Header, namespaces and index records, as text or JSON.
Result run_ls(const std::filesystem::path& archive, bool json);

// One entry's contents, decompressed, to standard output.
Result run_cat(const std::filesystem::path& archive, const std::string& label,
               std::uint32_t file_id);

// Reads every entry of every archive and checks that lookups find it. Each
// problem goes to standard error as it is found.
Result run_verify(const std::vector<std::filesystem::path>& archives);

// Builds an archive from a manifest.
Result run_pack(const std::filesystem::path& output, const std::filesystem::path& manifest);

// Writes a chat pose table resource from the two TSV files.
Result run_chat_poses_encode(const std::filesystem::path& tokens,
                             const std::filesystem::path& emotes,
                             const std::filesystem::path& output, std::uint32_t table_id);

// Prints a chat pose table resource as the two TSV files, to standard output
// as two sections, or to the two files when given.
Result run_chat_poses_decode(const std::filesystem::path& resource,
                             const std::optional<std::filesystem::path>& tokens_out,
                             const std::optional<std::filesystem::path>& emotes_out);

} // namespace xra

namespace xra {

// Writes every entry (or those of one namespace), decompressed, under
// `dir`, and a manifest that pack rebuilds the entries from.
Result run_extract(const std::filesystem::path& archive, const std::filesystem::path& dir,
                   const std::optional<std::string>& only, bool force);

// Lists the mounted archives holding the key and the one served; true
// when some archive holds it.
std::expected<bool, quellmark_content::Error> run_which(const std::filesystem::path& path,
                                                        const std::string& label,
                                                        std::uint32_t file_id, bool json);

// Reports the keys added, removed or changed; true when anything differs.
std::expected<bool, quellmark_content::Error> run_diff(const std::filesystem::path& old_path,
                                                       const std::filesystem::path& new_path,
                                                       bool json, bool stored);

// run_diff's report into `out`, unflushed.
std::expected<bool, quellmark_content::Error> write_diff(const std::filesystem::path& old_path,
                                                         const std::filesystem::path& new_path,
                                                         bool json, bool stored,
                                                         tool_common::Output& out);

// The soul-emote catalog as posecat lists it, or as JSON.
Result run_catalog(const std::filesystem::path& path, bool json);

struct ServeOptions {
  std::filesystem::path path;
  std::optional<std::filesystem::path> other; // `xra serve OLD NEW`
  std::uint16_t port = 0;
  std::string bind = "127.0.0.1";
  bool open = false;
};

// Serves the browser view of the mounted stack until SIGINT or SIGTERM.
Result run_serve(const ServeOptions& options);

// Every key that more than one mounted archive holds, with the copy served
// and the copies it shadows.
Result run_conflicts(const std::filesystem::path& path, bool json);

} // namespace xra
