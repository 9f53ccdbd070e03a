/*
 * Prints the emote catalog of the content mounted from a path, either as rows or as JSON.
 * run_catalog mounts first and hands the repository to one of two printers, which write through a
 * buffered Output and end with finish, so that a failed write becomes the command's error.
 */
#include "commands.hpp"
#include "content_mount.hpp"
#include "file_io.hpp"
#include "text.hpp"

#include "catalog_report.hpp"
#include "output.hpp"

#include "quellmark_dat/io_error.hpp"

#include <fmt/format.h>
#include <limits>
#include <unistd.h>

namespace xra {

using quellmark_content::Error;

namespace {

// An absent text becomes a bare null, distinct from an empty one, which becomes "". The quotes are
// added here, so callers' format strings must not add their own.
std::string json_text(const std::optional<std::string_view>& text) {
  return text ? fmt::format("\"{}\"", json_escape(*text)) : std::string("null");
}

// posecat's listing with no limit: the rows are posecat's own.
Result listing(const quellmark_content::ContentRepository& repository) {
  Output out(STDOUT_FILENO);
  auto report = posecat::print_catalog_report(repository, std::nullopt,
                                              std::numeric_limits<std::uint64_t>::max(), out);
  // finish runs even after a failed report, so what was buffered is still written out; the
  // report's error then wins over a write error.
  auto written = finish(out);
  if (!report) return report;
  return written;
}

Result as_json(const quellmark_content::ContentRepository& repository) {
  auto catalog = repository.read_radu_emote_catalog();
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  Output out(STDOUT_FILENO);
  out.write(fmt::format("{{\n  \"source\": {},\n  \"tokens\": [",
                        repository.source_label() ? json_text(*repository.source_label()) : "null"));
  bool first = true;
  for (std::size_t i = 0; i < catalog->token_count(); ++i) {
    const auto token = catalog->token(i);
    const auto resolved = catalog->resolve(token.token);
    out.write(fmt::format("{}\n    {{\"token\": \"{}\", \"pose\": \"{}\", \"my_emote\": {}, "
                          "\"other_emote\": {}}}",
                          first ? "" : ",", json_escape(token.token), json_escape(token.pose),
                          json_text(resolved->my_emote), json_text(resolved->other_emote)));
    // Later elements start with a comma, which leaves none after the last.
    first = false;
  }
  // Without tokens the bracket closes at once, giving "tokens": [].
  out.write(first ? "]\n}\n" : "\n  ]\n}\n");
  return finish(out);
}

} // namespace

Result run_catalog(const std::filesystem::path& path, bool json) {
  auto repository = mount_content(path);
  if (!repository) return std::unexpected(std::move(repository.error()));
  return json ? as_json(*repository) : listing(*repository);
}

} // namespace xra
