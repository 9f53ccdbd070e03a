#include "commands.hpp"
#include "content_mount.hpp"
#include "file_io.hpp"
#include "serving_choice.hpp"
#include "text.hpp"

#include "quellmark_dat/display_path.hpp"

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

std::string flag_names(const XraEntry& e) {
  if (e.compressed() && e.fallback()) return "compressed,fallback";
  if (e.compressed()) return "compressed";
  if (e.fallback()) return "fallback";
  return "-";
}

} // namespace

std::expected<bool, Error> run_which(const std::filesystem::path& path, const std::string& label,
                                     std::uint32_t file_id, bool json) {
  if (auto valid = quellmark_dat::ResourceNamespace::new_(label); !valid) {
    return std::unexpected(Error::from_dat(valid.error()));
  }
  auto view = mounted_view(path);
  if (!view) return std::unexpected(std::move(view.error()));
  const std::vector<ViewSource>& sources = *view;
  const std::string key = fmt::format("{}:0x{:08X}", label, file_id);

  std::vector<Holder> holders;
  std::vector<std::optional<ResourceMetadata>> metadata(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    auto entry = sources[i].reader->find_entry_in_namespace(label, file_id);
    if (!entry) {
      // The resolver counts a failed lookup as absence; say why here.
      if (entry.error().kind() != quellmark_dat::DatErrorKind::NotFound) {
        write_stderr(fmt::format("{}: lookup of {} failed: {}\n", sources[i].shown, key,
                                 entry.error().to_string()));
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
    out.write(fmt::format("{{\n  \"key\": {{\"namespace\": \"{}\", \"file_id\": \"0x{:08X}\"}},\n"
                          "  \"served_by\": {},\n  \"holders\": [",
                          json_escape(label), file_id,
                          served ? fmt::format("\"{}\"", json_escape(sources[*served].shown))
                                 : std::string("null")));
    for (std::size_t h = 0; h < holders.size(); ++h) {
      const XraEntry& e = holders[h].entry;
      out.write(fmt::format("{}\n    {{\"archive\": \"{}\", \"size\": {}, \"compressed\": {}, "
                            "\"fallback\": {}, \"serves\": {}}}",
                            h == 0 ? "" : ",", json_escape(sources[holders[h].source].shown),
                            e.size, e.compressed(), e.fallback(), served == holders[h].source));
    }
    out.write(holders.empty() ? "]\n}\n" : "\n  ]\n}\n");
  } else {
    const std::size_t count = sources.size();
    const char* archives = count == 1 ? "archive" : "archives";
    if (holders.empty()) {
      out.write(fmt::format("{} is held by none of {} mounted {}\n", key, count, archives));
    } else {
      out.write(fmt::format("{} is held by {} of {} mounted {}:\n", key, holders.size(), count,
                            archives));
      for (const Holder& holder : holders) {
        out.write(fmt::format("{} {}  size {}  {}\n", served == holder.source ? '*' : ' ',
                              out.as_shown(sources[holder.source].shown), holder.entry.size,
                              flag_names(holder.entry)));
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
