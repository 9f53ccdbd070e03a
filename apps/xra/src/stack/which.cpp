#include "answers/serving_record.hpp"
#include "base/file_io.hpp"
#include "stack/content_mount.hpp"
#include "stack/stack_commands.hpp"

#include "quellmark_dat/display_path.hpp"
#include "tool_common/json_writer.hpp"
#include "tool_common/run.hpp"

#include <fmt/format.h>

namespace xra {

using quellmark_content::Error;
using quellmark_content::ViewSource;
using quellmark_dat::XraEntry;

namespace {

struct Holder {
  std::size_t source;
  XraEntry entry;
};

} // namespace

std::expected<bool, Error> run_which(const std::filesystem::path& path, const std::string& label,
                                     std::uint32_t file_id, bool json) {
  // A label that is not UTF-8 could never be stored, nor shown as JSON.
  if (auto valid = quellmark_dat::ResourceNamespace::from_text(label); !valid) {
    return std::unexpected(Error::from_dat(valid.error()));
  }
  auto repository = mount_content(path);
  if (!repository) return std::unexpected(std::move(repository.error()));
  const quellmark_dat::ResourceKey resource_key{label, file_id};
  const std::string key = quellmark_dat::key_text(resource_key);
  auto serving = repository->serving(resource_key, quellmark_dat::HolderScope::All);
  if (!serving) return std::unexpected(std::move(serving.error()));

  std::vector<ViewSource> sources;
  sources.reserve(repository->sources().size());
  for (const auto& mounted : repository->sources())
    sources.push_back({mounted.shown(), mounted.reader(), mounted.native_path()});
  // The served answer is settled; a later archive that could not tell
  // only leaves the list of holders short, so say which.
  for (const auto& failure : serving->unread) {
    tool_common::write_stderr_line(fmt::format("{}: lookup of {} failed: {}",
                                               sources[failure.source].shown, key,
                                               failure.error.to_string()));
  }
  std::vector<Holder> holders;
  for (const auto& holding : serving->holders) {
    auto entry = sources[holding.source].reader->find_entry_in_namespace(label, file_id);
    if (!entry) {
      return std::unexpected(Error::from_dat(entry.error())
                                 .context(fmt::format("failed to look up {} in XRA archive {}", key,
                                                      sources[holding.source].shown)));
    }
    holders.push_back({holding.source, *entry});
  }
  const std::optional<std::size_t> served = serving->served;

  std::vector<HolderRecord> records;
  records.reserve(holders.size());
  for (const Holder& holder : holders) {
    const ViewSource& source = sources[holder.source];
    records.push_back({source.shown, source.native, &holder.entry, served == holder.source});
  }
  const ServingRecord record{label, file_id,
                             served ? std::optional<std::string_view>(sources[*served].shown)
                                    : std::nullopt,
                             serving->reason, records};
  Output out(STDOUT_FILENO);
  if (json) {
    tool_common::JsonWriter writer(out);
    write_which_json(writer, record);
  } else {
    write_which_text(out, record, sources.size());
  }
  if (auto flushed = finish(out); !flushed) return std::unexpected(std::move(flushed.error()));
  return served.has_value();
}

} // namespace xra
