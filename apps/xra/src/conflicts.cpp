/*
 * Prints every key that several mounted archives hold, with its copies and the one that serves, as
 * JSON or as text. Conflicts are pulled from the scan one at a time and written at once, so the
 * report is never collected in memory. A running count decides the separators and fills in the
 * closing summary.
 */
#include "commands.hpp"
#include "conflict_scan.hpp"
#include "content_mount.hpp"
#include "entry_flags.hpp"
#include "file_io.hpp"
#include "text.hpp"

#include <fmt/format.h>

namespace xra {

using quellmark_content::Error;

Result run_conflicts(const std::filesystem::path& path, bool json) {
  // Mounting comes before any output, so a path that cannot be mounted leaves no half-written
  // report.
  auto sources = mounted_view(path);
  if (!sources) return std::unexpected(std::move(sources.error()));
  ConflictScan scan(std::move(*sources));
  const std::size_t archives = scan.size();

  Output out(STDOUT_FILENO);
  const bool terminal = out.escapes();
  const auto shown = [&](std::size_t source) -> const std::string& {
    return scan.source(source).shown;
  };
  if (json) out.write("{\n  \"conflicts\": [");
  std::size_t count = 0;
  // Declared outside the loop so that the storage of its copies is reused from one conflict to the
  // next.
  Conflict c;
  for (;;) {
    auto more = scan.next(c);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    const std::string_view label = c.namespace_->as_str();
    // Goes through copies to get the archive's number, because c.served counts only the archives
    // that hold this key.
    const std::size_t server = c.copies[c.served].source;
    if (json) {
      // The comma goes before each item except the first, since the code cannot yet know whether
      // another conflict follows. Doubled braces are fmt's way to print one, and the file id is
      // padded to eight digits, so 7 prints as 0x00000007.
      out.write(fmt::format("{}\n    {{\"key\": {{\"namespace\": \"{}\", \"file_id\": \"0x{:08X}\"}}, "
                            "\"served_by\": \"{}\", \"reason\": \"{}\", \"holders\": [",
                            count == 0 ? "" : ",", json_escape(label, terminal), c.file_id,
                            json_escape(shown(server), terminal), quellmark_dat::describe(c.reason)));
      for (std::size_t h = 0; h < c.copies.size(); ++h) {
        const HeldEntry& copy = c.copies[h];
        out.write(fmt::format("{}\n      {{\"archive\": \"{}\", \"size\": {}, \"compressed\": {}, "
                              "\"fallback\": {}, \"serves\": {}}}",
                              h == 0 ? "" : ",", json_escape(shown(copy.source), terminal),
                              copy.entry.size, copy.entry.compressed(), copy.entry.fallback(),
                              h == c.served));
      }
      out.write("\n    ]}");
    } else {
      if (count != 0) out.write("\n");
      // The plural is fixed here, as a conflict needs at least two archives; the summary below can
      // meet a single one and chooses its noun.
      out.write(fmt::format("{}:0x{:08X} is held by {} of {} mounted archives:\n",
                            out.as_shown(label), c.file_id, c.copies.size(), archives));
      for (std::size_t h = 0; h < c.copies.size(); ++h) {
        const HeldEntry& copy = c.copies[h];
        out.write(fmt::format("{} {}  size {}  {}\n", h == c.served ? '*' : ' ',
                              out.as_shown(shown(copy.source)), copy.entry.size,
                              flag_text(copy.entry.flags)));
      }
      // A conflict has at least two copies, so at least one is shadowed; three copies print
      // "shadowing 2 copies".
      out.write(fmt::format("served by {}: {}, shadowing {}\n", out.as_shown(shown(server)),
                            quellmark_dat::describe(c.reason),
                            c.copies.size() == 2 ? std::string("1 copy")
                                                     : fmt::format("{} copies",
                                                                   c.copies.size() - 1)));
    }
    ++count;
  }
  if (json) {
    // With no conflicts the bracket closes on the line that opened it, giving an empty list;
    // otherwise it goes on a line of its own.
    out.write(fmt::format("{}],\n  \"count\": {}\n}}\n", count == 0 ? "" : "\n  ", count));
  } else {
    const char* noun = archives == 1 ? "archive" : "archives";
    if (count == 0) {
      out.write(fmt::format("no key is held by more than one of {} mounted {}\n", archives, noun));
    } else {
      out.write(fmt::format("\n{} {} held by more than one of {} mounted {}\n", count,
                            count == 1 ? "key is" : "keys are", archives, noun));
    }
  }
  return finish(out);
}

} // namespace xra
