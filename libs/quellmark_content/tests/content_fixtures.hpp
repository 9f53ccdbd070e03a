#pragma once

#include "quellmark_content/repository.hpp"
#include "quellmark_dat/file_type/chat_pose_table.hpp"
#include "quellmark_dat/file_type/chat_pose_table_writer.hpp"
#include "quellmark_dat/xra_writer.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quellmark_content::test {

// The mount's records, one line each as "<level> <text>".
inline std::vector<std::string> record_lines(const ContentRepository& repository) {
  std::vector<std::string> lines;
  for (const auto& record : repository::mount_records(repository, true)) {
    lines.push_back((record.level == MountRecord::Level::Warn ? "warning " : "info ") +
                    record.text);
  }
  return lines;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// An archive image; fails the test when the writer rejects the entries.
inline std::vector<std::uint8_t> archive_image(std::vector<quellmark_dat::XraWriteEntry> entries) {
  auto image = quellmark_dat::build_xra_archive(std::move(entries));
  EXPECT_TRUE(image.has_value()) << image.error().to_string();
  return image.value_or(std::vector<std::uint8_t>{});
}

// One small entry per label, so the archive exposes exactly these namespaces.
inline std::vector<std::uint8_t> archive_with_namespaces(const std::vector<std::string>& labels) {
  std::vector<quellmark_dat::XraWriteEntry> entries;
  for (const auto& label : labels) {
    entries.push_back({.namespace_ = label, .file_id = 1, .contents = bytes_of(label)});
  }
  return archive_image(std::move(entries));
}

inline std::vector<std::uint8_t> chat_pose_table(const quellmark_dat::ChatPoseTableSource& table) {
  auto bytes = quellmark_dat::encode_chat_pose_table(table);
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  return bytes.value_or(std::vector<std::uint8_t>{});
}

// An entry under the catalog's key holding `contents`.
inline quellmark_dat::XraWriteEntry table_entry(std::vector<std::uint8_t> contents) {
  return {.namespace_ = std::string(quellmark_dat::kChatPoseTableNamespace),
          .file_id = quellmark_dat::kChatPoseTableFileId,
          .contents = std::move(contents)};
}

// The whole chain, for failure messages.
inline std::string describe(const Error& error) {
  std::string text = error.message();
  for (const auto& cause : error.causes())
    text += " <- " + cause;
  return text;
}

inline std::string shown(const std::filesystem::path& path) {
  return path.string();
}

} // namespace quellmark_content::test
