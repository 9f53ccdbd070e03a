/*
 * Works out which mounted archive serves one resource key and which ones hold a copy, then prints
 * that as JSON or text. The label is checked, the content mounted and the serving assembled, and
 * each step's failure ends the run before anything is printed. Archives are passed around as
 * indexes into the repository's sources, and the list of shown names is built in the same order,
 * so one index works for both.
 */
#include "answers/serving_record.hpp"
#include "base/file_io.hpp"
#include "stack/content_mount.hpp"
#include "stack/serving.hpp"
#include "stack/stack_commands.hpp"

#include "quellmark_dat/display_path.hpp"
#include "tool_common/json_writer.hpp"
#include "tool_common/run.hpp"

#include <fmt/format.h>

namespace xra {

using quellmark_content::Error;

std::expected<WhichFound, Error> run_which(const std::filesystem::path& path,
                                           const std::string& label, std::uint32_t file_id,
                                           bool json) {
  // A label that is not UTF-8 could never be stored, nor shown as JSON.
  if (auto valid = quellmark_dat::ResourceNamespace::from_text(label); !valid) {
    return std::unexpected(Error::from_dat(valid.error()));
  }
  auto repository = mount_content(path);
  if (!repository) return std::unexpected(std::move(repository.error()));
  auto serving = assemble_serving(*repository, label, file_id);
  if (!serving) return std::unexpected(std::move(serving.error()));
  const auto& sources = repository->sources();
  std::vector<std::string> shown;
  shown.reserve(sources.size());
  for (const auto& source : sources)
    shown.push_back(source.shown());
  // The served answer is settled; a later archive that could not tell
  // only leaves the list of holders short, so say which.
  const std::string key = quellmark_dat::key_text({label, file_id});
  for (const auto& failure : serving->unread) {
    tool_common::write_stderr_line(fmt::format("{}: lookup of {} failed: {}", shown[failure.source],
                                               key, failure.error.to_string()));
  }
  // Both vectors reach full size without reallocating, so whatever a record keeps of its error
  // string stays valid while the loop runs.
  std::vector<std::string> errors;
  errors.reserve(serving->copies.size());
  std::vector<HolderRecord> records;
  records.reserve(serving->copies.size());
  for (const ServingCopy& copy : serving->copies) {
    // False for every copy when nothing serves, since an empty optional equals no index.
    const bool serves = serving->served == copy.source;
    // One string is pushed per copy, empty when the entry was read, so errors and records stay in
    // step.
    errors.push_back(copy.entry ? std::string() : copy.entry.error().to_string());
    records.push_back({shown[copy.source], sources[copy.source].native_path(),
                       copy.entry ? &*copy.entry : nullptr, serves, std::nullopt, errors.back()});
  }
  const auto served = serving->served;
  const ServingRecord record{
      label, file_id, served ? std::optional<std::string_view>(shown[*served]) : std::nullopt,
      serving->reason, records};
  Output out(STDOUT_FILENO);
  if (json) {
    tool_common::JsonWriter writer(out);
    write_which_json(writer, record);
  } else {
    write_which_text(out, record, sources.size());
  }
  if (auto flushed = finish(out); !flushed) return std::unexpected(std::move(flushed.error()));
  // Unreadable outranks the other two results: a key that is served still gives Unreadable if
  // any_unreadable() is true.
  if (serving->any_unreadable()) return WhichFound::Unreadable;
  return served ? WhichFound::Held : WhichFound::NotHeld;
}

} // namespace xra
