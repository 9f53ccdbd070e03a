#include "quellmark_content/repository.hpp"

#include "quellmark_dat/file_type/chat_pose_table.hpp"
#include "quellmark_dat/layered_resolver.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quellmark_content::repository {
namespace {

constexpr std::string_view kChatPoseTableLabel = "chat pose table";
constexpr std::string_view kLoadSentence = "failed to load chat pose table for soul emote catalog";

std::expected<quellmark_dat::ChatPoseTable, Error>
fetch_chat_pose_table(std::vector<quellmark_dat::SharedResourceSource> sources,
                      const std::optional<std::string>& source_label) {
  const quellmark_dat::ResourceKey key{quellmark_dat::kChatPoseTableNamespace,
                                       quellmark_dat::kChatPoseTableFileId};
  // The resolver's own handle copies keep the archives open until the
  // table is decoded, whatever happens to the repository meanwhile.
  const quellmark_dat::LayeredResourceResolver resolver(std::move(sources));

  // Asking for the metadata first tells a missing table from a failing read.
  if (!resolver.get_metadata_by_key(key)) {
    return std::unexpected(missing_asset_error(key, kChatPoseTableLabel, source_label));
  }
  auto bytes = resolver.get_file_by_key(key);
  if (!bytes) return std::unexpected(Error::from_dat(bytes.error()));

  // The table keeps the bytes: its texts are views into them. Bytes after
  // the table are not part of it and are not checked.
  auto table = quellmark_dat::ChatPoseTable::read(std::move(*bytes));
  if (!table) {
    return std::unexpected(Error(table.error().to_string())
                               .context(fmt::format("failed to parse {}", kChatPoseTableLabel)));
  }
  return std::move(*table);
}

} // namespace

Error missing_asset_error(const quellmark_dat::ResourceKey& key, std::string_view label,
                          const std::optional<std::string>& source_label) {
  if (source_label) {
    return Error(fmt::format("Missing asset {}:0x{:08X} ({}) while reading client data from {}.",
                             key.namespace_, key.file_id, label, *source_label));
  }
  return Error(fmt::format("Missing asset {}:0x{:08X} ({}) in the mounted resource namespaces.",
                           key.namespace_, key.file_id, label));
}

std::expected<RaduEmoteCatalog, Error> ContentRepository::read_radu_emote_catalog() const {
  auto table = fetch_chat_pose_table(resource_sources(), source_label);
  if (!table) return std::unexpected(std::move(table.error()).context(std::string(kLoadSentence)));

  // The resolver is gone; the catalog takes the table over, buffers and all.
  return RaduEmoteCatalog(std::move(*table));
}

} // namespace quellmark_content::repository
