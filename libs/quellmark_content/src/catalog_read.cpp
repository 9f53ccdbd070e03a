#include "quellmark_content/repository.hpp"

#include "memory_guard.hpp"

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

} // namespace

Error missing_asset_error(const quellmark_dat::ResourceKey& key, std::string_view label,
                          const std::optional<std::string>& source_label) {
  if (source_label) {
    return Error(fmt::format("Missing asset {} ({}) while reading client data from {}.",
                             quellmark_dat::key_text(key), label, *source_label));
  }
  return Error(fmt::format("Missing asset {} ({}) in the mounted resource namespaces.",
                           quellmark_dat::key_text(key), label));
}

std::expected<quellmark_dat::Serving, Error>
ContentRepository::serving(const quellmark_dat::ResourceKey& key,
                           quellmark_dat::HolderScope scope) const {
  return guard_memory([&]() -> std::expected<quellmark_dat::Serving, Error> {
    // The resolver's handle copies keep the archives open while it decides.
    const quellmark_dat::LayeredResourceResolver resolver(resource_sources());
    auto serving = resolver.serving(key, scope);
    if (!serving) {
      const auto& failure = serving.error();
      return std::unexpected(Error::from_dat(failure.error)
                                 .context(fmt::format("failed to look up {} in XRA archive {}",
                                                      quellmark_dat::key_text(key),
                                                      sources_[failure.source].shown())));
    }
    return std::move(*serving);
  });
}

std::expected<RaduEmoteCatalog, Error> ContentRepository::read_radu_emote_catalog() const {
  return guard_memory([&]() -> std::expected<RaduEmoteCatalog, Error> {
    const quellmark_dat::ResourceKey key{quellmark_dat::kChatPoseTableNamespace,
                                         quellmark_dat::kChatPoseTableFileId};
    const auto fail = [](Error error) {
      return std::unexpected(std::move(error).context(std::string(kLoadSentence)));
    };

    // Deciding first tells a missing table from a failing read.
    auto serving = this->serving(key);
    if (!serving) return fail(std::move(serving.error()));
    if (!serving->served) return fail(missing_asset_error(key, kChatPoseTableLabel, source_label_));

    // This handle keeps the archive open until the bytes are read, whatever
    // happens to the repository meanwhile.
    const quellmark_dat::SharedResourceSource chosen = sources_[*serving->served].reader();
    auto bytes = chosen->get_file_by_key(key);
    if (!bytes) return fail(Error::from_dat(bytes.error()));

    // The table keeps the bytes: its texts are views into them. Bytes after
    // the table are not part of it and are not checked.
    auto table = quellmark_dat::ChatPoseTable::read(std::move(*bytes));
    if (!table) {
      return fail(Error::from_bin_read(table.error())
                      .context(fmt::format("failed to parse {}", kChatPoseTableLabel)));
    }
    // The catalog takes the table over, buffers and all.
    return RaduEmoteCatalog(std::move(*table));
  });
}

} // namespace quellmark_content::repository
