/*
 * Reports which mounted archive serves a resource key and lists every archive holding it, as JSON
 * or text. The repository decides who serves and who holds, and each holder's record is then
 * looked up again for its size and flags. All of this happens before the first byte is written to
 * standard output, so a failed lookup leaves no partial answer there. Archives are known by their
 * index in the list of sources throughout.
 */
#include "commands.hpp"
#include "content_mount.hpp"
#include "file_io.hpp"
#include "text.hpp"

#include "quellmark_dat/display_path.hpp"

#include <fmt/format.h>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::XraEntry;

namespace {

// The source is an index into run_which's list of sources, comparable with the served index.
struct Holder {
  std::size_t source;
  XraEntry entry;
};

// Both flags are tested first, since either single test would also match an entry that has both.
// An entry with neither shows as a dash, which keeps the column filled.
std::string flag_names(const XraEntry& e) {
  if (e.compressed() && e.fallback()) return "compressed,fallback";
  if (e.compressed()) return "compressed";
  if (e.fallback()) return "fallback";
  return "-";
}

} // namespace

// Gives true when some archive serves the key and false when none does; a key that is not held is
// an answer, not an error.
std::expected<bool, Error> run_which(const std::filesystem::path& path, const std::string& label,
                                     std::uint32_t file_id, bool json) {
  // Checked before mounting, so a bad label fails without the path being touched.
  if (auto valid = quellmark_dat::ResourceNamespace::new_(label); !valid) {
    return std::unexpected(Error::from_dat(valid.error()));
  }
  auto repository = mount_content(path);
  if (!repository) return std::unexpected(std::move(repository.error()));
  const quellmark_dat::ResourceKey resource_key{label, file_id};
  const std::string key = quellmark_dat::key_text(resource_key);
  auto serving = repository->serving(resource_key, quellmark_dat::HolderScope::All);
  if (!serving) return std::unexpected(std::move(serving.error()));

  // Built in the repository's order, because the indexes in serving's unread, holders and served
  // are used on this list.
  std::vector<ViewSource> sources;
  sources.reserve(repository->sources().size());
  for (const auto& mounted : repository->sources())
    sources.push_back({mounted.shown(), mounted.reader()});
  // The served answer is settled; a later archive that could not tell
  // only leaves the list of holders short, so say which.
  for (const auto& failure : serving->unread) {
    write_stderr(fmt::format("{}: lookup of {} failed: {}\n", sources[failure.source].shown, key,
                             failure.error.to_string()));
  }
  std::vector<Holder> holders;
  for (const auto& holding : serving->holders) {
    // A holder whose record cannot be looked up ends the command with an error, unlike the unread
    // archives above, which are only mentioned.
    auto entry = sources[holding.source].reader->find_entry_in_namespace(label, file_id);
    if (!entry) {
      return std::unexpected(Error::from_dat(entry.error())
                                 .context(fmt::format("failed to look up {} in XRA archive {}",
                                                      key, sources[holding.source].shown)));
    }
    holders.push_back({holding.source, *entry});
  }
  const std::optional<std::size_t> served = serving->served;

  Output out(STDOUT_FILENO);
  if (json) {
    // Doubled braces are fmt's way to write a single one. The id is always eight hex digits, so 42
    // becomes 0x0000002A, and served_by is a bare null when nothing serves.
    out.write(fmt::format("{{\n  \"key\": {{\"namespace\": \"{}\", \"file_id\": \"0x{:08X}\"}},\n"
                          "  \"served_by\": {},\n  \"holders\": [",
                          json_escape(label), file_id,
                          served ? fmt::format("\"{}\"", json_escape(sources[*served].shown))
                                 : std::string("null")));
    // The comma goes before each holder but the first, so none trails the last one.
    for (std::size_t h = 0; h < holders.size(); ++h) {
      const XraEntry& e = holders[h].entry;
      out.write(fmt::format("{}\n    {{\"archive\": \"{}\", \"size\": {}, \"compressed\": {}, "
                            "\"fallback\": {}, \"serves\": {}}}",
                            h == 0 ? "" : ",", json_escape(sources[holders[h].source].shown),
                            e.size, e.compressed(), e.fallback(), served == holders[h].source));
    }
    // Without holders the bracket closes on the same line, giving an empty list.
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
      // A listed holder is taken to mean that served is set, as *served is read below without a
      // test.
      const bool regular = serving->reason == quellmark_dat::ServingReason::FirstRegularCopy;
      out.write(fmt::format("served by {}: {}\n", out.as_shown(sources[*served].shown),
                            regular ? "it holds the first regular copy"
                                    : "it holds the first fallback copy, and no archive holds a "
                                      "regular one"));
    }
  }
  // Finishing comes before the verdict, so output that could not be written is an error and not a
  // yes or no.
  if (auto flushed = finish(out); !flushed) return std::unexpected(std::move(flushed.error()));
  return served.has_value();
}

} // namespace xra
