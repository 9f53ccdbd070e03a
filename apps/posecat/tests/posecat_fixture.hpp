/*
 * Builds the inputs and expected texts that the posecat tests share, and runs the executable on
 * them. A table source is encoded, wrapped as the single entry of an archive and returned as
 * bytes, which a test writes to a directory of its own before passing the path to posecat().
 * Encoding or building errors throw, so a broken setup cannot pass for a result of the tool.
 */
#pragma once

#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

#include "quellmark_dat/file_type/chat_pose_table.hpp"
#include "quellmark_dat/file_type/chat_pose_table_writer.hpp"
#include "quellmark_dat/xra_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace posecat_test {

inline RunResult posecat(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_process(POSECAT_EXE, args, options);
}

// An archive holding `contents` at the chat pose table's key.
inline std::vector<std::uint8_t> catalog_archive_of_bytes(
    std::vector<std::uint8_t> contents,
    const std::string& namespace_ = std::string(quellmark_dat::kChatPoseTableNamespace)) {
  // `fallback` keeps its default here. The contents are not checked, so a test can also store
  // bytes that are no valid table.
  std::vector<quellmark_dat::XraWriteEntry> entries(1);
  entries[0].namespace_ = namespace_;
  entries[0].file_id = quellmark_dat::kChatPoseTableFileId;
  entries[0].contents = std::move(contents);
  auto archive = quellmark_dat::build_xra_archive(std::move(entries));
  if (!archive) throw std::runtime_error(archive.error().to_string());
  return std::move(*archive);
}

// An archive whose only entry is the chat pose table `table`, stored at its
// usual key.
inline std::vector<std::uint8_t> catalog_archive(
    const quellmark_dat::ChatPoseTableSource& table,
    const std::string& namespace_ = std::string(quellmark_dat::kChatPoseTableNamespace)) {
  auto encoded = quellmark_dat::encode_chat_pose_table(table);
  if (!encoded) throw std::runtime_error(encoded.error());
  return catalog_archive_of_bytes(std::move(*encoded), namespace_);
}

// `count` tokens "t00000", "t00001", ... each naming pose "p00000", ..., whose
// emotes are "m00000"/"o00000", ...
inline quellmark_dat::ChatPoseTableSource numbered_table(int count) {
  quellmark_dat::ChatPoseTableSource table;
  for (int i = 0; i < count; ++i) {
    // Adding 100000 and dropping the first digit pads to five places: 7 gives "100007", then
    // "00007". Names stay unique for 0 to 99999; 100000 would give "00000" again.
    const std::string n = std::to_string(100000 + i).substr(1);
    table.poses.emplace_back("t" + n, "p" + n);
    table.emotes.push_back({"p" + n, "m" + n, "o" + n});
  }
  return table;
}

// The listing row for entry `i` of numbered_table(), so both must pad alike. The "m" emote is not
// part of a row.
inline std::string numbered_row(int i) {
  const std::string n = std::to_string(100000 + i).substr(1);
  return "t" + n + " => p" + n + " => o" + n + "\n";
}

inline std::string argument_error_tail() {
  return "Usage: posecat [OPTIONS] PATH\nRun with --help for more information.\n";
}

} // namespace posecat_test
