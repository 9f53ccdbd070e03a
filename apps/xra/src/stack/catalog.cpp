/*
 * Prints the emote catalog of one mounted content path to standard output, as a text listing or as
 * JSON. run_catalog() mounts the content and picks the form; errors travel back as the result.
 */
#include "answers/stack_record.hpp"
#include "answers/token_record.hpp"
#include "base/file_io.hpp"
#include "stack/content_mount.hpp"
#include "stack/stack_commands.hpp"

#include "tool_common/catalog_report.hpp"
#include "tool_common/json_writer.hpp"

#include <limits>
#include <unistd.h>

namespace xra {

using quellmark_content::Error;
using tool_common::JsonWriter;

namespace {

// posecat's listing with no limit: the rows are posecat's own.
Result listing(const quellmark_content::ContentRepository& repository) {
  Output out(STDOUT_FILENO);
  auto report = tool_common::print_catalog_report(repository, std::nullopt,
                                                  std::numeric_limits<std::uint64_t>::max(), out);
  // Finished even if the report failed, so rows already written still get out; the report's error
  // then takes precedence over a write error.
  auto written = finish(out);
  if (!report) return report;
  return written;
}

Result as_json(const quellmark_content::ContentRepository& repository) {
  auto catalog = repository.read_radu_emote_catalog();
  // Checked before any output exists, so an unreadable catalog leaves no half-written JSON.
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  Output out(STDOUT_FILENO);
  JsonWriter json(out);
  json.begin_object();
  write_stack_source(json, repository);
  json.key("tokens").begin_array();
  for (std::size_t i = 0; i < catalog->token_count(); ++i) {
    const auto token = catalog->token(i);
    // The name comes from this same catalog, so the result is used without a test for absence.
    const auto resolved = catalog->resolve(token.token);
    write_token_json(json, {token.token, token.pose, resolved->my_emote, resolved->other_emote});
  }
  json.end_array();
  json.end_object();
  return finish(out);
}

} // namespace

Result run_catalog(const std::filesystem::path& path, bool json) {
  auto repository = mount_content(path);
  if (!repository) return std::unexpected(std::move(repository.error()));
  return json ? as_json(*repository) : listing(*repository);
}

} // namespace xra
