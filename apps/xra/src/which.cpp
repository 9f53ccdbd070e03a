#include "commands.hpp"
#include "content_mount.hpp"
#include "file_io.hpp"
#include "serving_choice.hpp"

#include "quellmark_dat/display_path.hpp"
#include "tool_common/entry_text.hpp"
#include "tool_common/json_writer.hpp"
#include "tool_common/run.hpp"

#include <fmt/format.h>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::ResourceMetadata;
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
  auto view = mounted_view(path);
  if (!view) return std::unexpected(std::move(view.error()));
  const std::vector<ViewSource>& sources = *view;
  const std::string key = tool_common::key_text(label, file_id);

  std::vector<Holder> holders;
  std::vector<std::optional<ResourceMetadata>> metadata(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    auto entry = sources[i].reader->find_entry_in_namespace(label, file_id);
    if (!entry) {
      // The resolver counts a failed lookup as absence; say why here.
      if (entry.error().kind() != quellmark_dat::DatErrorKind::NotFound) {
        tool_common::write_stderr_line(fmt::format("{}: lookup of {} failed: {}", sources[i].shown,
                                                   key, entry.error().to_string()));
      }
      continue;
    }
    metadata[i] = ResourceMetadata{entry->file_id, entry->size, entry->fallback()};
    holders.push_back({i, *entry});
  }
  ServingChoice choice(sources.size());
  const auto served = choice.choose({label, file_id}, metadata);

  Output out(STDOUT_FILENO);
  if (json) {
    using Layout = tool_common::JsonWriter::Layout;
    tool_common::JsonWriter writer(out);
    writer.begin_object();
    writer.key("key").begin_object(Layout::Inline);
    writer.key("namespace").string(label);
    writer.key("file_id").string(fmt::format("0x{:08X}", file_id));
    writer.end_object();
    writer.key("served_by").string_or_null(
        served ? std::optional<std::string_view>(sources[*served].shown) : std::nullopt);
    writer.key("holders").begin_array();
    for (const Holder& holder : holders) {
      const XraEntry& e = holder.entry;
      writer.begin_object(Layout::Inline);
      writer.key("archive").string(sources[holder.source].shown);
      writer.key("size").number(e.size);
      writer.key("compressed").boolean(e.compressed());
      writer.key("fallback").boolean(e.fallback());
      writer.key("serves").boolean(served == holder.source);
      writer.end_object();
    }
    writer.end_array();
    writer.end_object();
  } else {
    const std::size_t count = sources.size();
    const char* archives = count == 1 ? "archive" : "archives";
    if (holders.empty()) {
      out.write(fmt::format("{} is held by none of {} mounted {}\n", out.as_shown(key), count,
                            archives));
    } else {
      out.write(fmt::format("{} is held by {} of {} mounted {}:\n", out.as_shown(key),
                            holders.size(), count, archives));
      for (const Holder& holder : holders) {
        out.write(fmt::format("{} {}  size {}  {}\n", served == holder.source ? '*' : ' ',
                              out.as_shown(sources[holder.source].shown), holder.entry.size,
                              tool_common::flag_names(holder.entry.flags & tool_common::kNamedFlags)));
      }
      const bool regular = !metadata[*served]->fallback;
      out.write(fmt::format("served by {}: {}\n", out.as_shown(sources[*served].shown),
                            regular ? "it holds the first regular copy"
                                    : "it holds the first fallback copy, and no archive holds a "
                                      "regular one"));
    }
  }
  if (auto flushed = finish(out); !flushed) return std::unexpected(std::move(flushed.error()));
  return served.has_value();
}

} // namespace xra
