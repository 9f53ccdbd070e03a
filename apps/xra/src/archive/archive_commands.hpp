#pragma once

#include "base/archive_open.hpp"

#include "quellmark_dat/entry_reader.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace xra {

// Header, namespaces and index records, as text or JSON.
Result run_ls(const std::filesystem::path& archive, bool json);

// One entry's contents, decompressed, to standard output as they are read.
Result run_cat(const std::filesystem::path& archive, const std::string& label,
               std::uint32_t file_id, const quellmark_dat::EntryReadLimits& limits);

// Reads every entry of every archive and checks that lookups find it. Each
// problem goes to standard error as it is found.
Result run_verify(const std::vector<std::filesystem::path>& archives,
                  const quellmark_dat::EntryReadLimits& limits);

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

// Writes every entry (or those of one namespace), decompressed, under
// `dir`, and a manifest that pack rebuilds the entries from.
Result run_extract(const std::filesystem::path& archive, const std::filesystem::path& dir,
                   const std::optional<std::string>& only, bool force,
                   const quellmark_dat::EntryReadLimits& limits);

} // namespace xra
