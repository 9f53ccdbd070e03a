/*
 * Prints an archive's header, namespaces and entries as text or JSON, and writes the contents of a
 * single entry to standard output. Both commands open the archive through open_archive, return the
 * first error they meet, and otherwise end with finish(out). The two listings walk the entries one
 * namespace span at a time and write each row from a callback as it is read. An index error
 * halfway through is therefore returned after earlier rows were already handed to the output.
 */
#include "archive_index.hpp"
#include "commands.hpp"
#include "file_io.hpp"
#include "text.hpp"

#include "quellmark_dat/display_path.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <unistd.h>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::XraEntry;
using quellmark_dat::XraReader;

// Turns the reader's own error into an Error that also names the archive, so callers can pass it
// on as it is.
std::expected<XraReader, Error> open_archive(const std::filesystem::path& path) {
  auto reader = XraReader::open(path);
  if (!reader) {
    return std::unexpected(Error::from_dat(reader.error())
                               .context(fmt::format("failed to open XRA archive {}",
                                                    quellmark_dat::display_path(path))));
  }
  // The dereferenced reader is an lvalue, so without the move this return would ask for a copy.
  return std::move(*reader);
}

namespace {

// An entry with neither flag gives "-", so the last column of the text table is never blank.
std::string flag_names(const XraEntry& e) {
  if (e.compressed() && e.fallback()) return "compressed,fallback";
  if (e.compressed()) return "compressed";
  if (e.fallback()) return "fallback";
  return "-";
}

Result list_text(const XraReader& reader, const std::string& shown, Output& out) {
  const auto& h = reader.header();
  const auto& spans = reader.namespace_spans();
  // Labels as they appear, so columns line up on a terminal too.
  std::vector<std::string> labels;
  labels.reserve(spans.size());
  for (const auto& span : spans)
    labels.push_back(out.as_shown(span.namespace_.as_str()));
  out.write("archive: ");
  out.write_text(shown);
  out.write("\n");
  out.write(fmt::format("version: {}\n", h.version));
  out.write(fmt::format("entries: {}\n", h.entry_count));
  out.write(fmt::format("index offset: {}\n", h.index_offset));
  out.write(fmt::format("metadata size: {}\n", h.metadata_size));
  out.write(fmt::format("file length: {}\n", reader.file_len()));
  out.write(fmt::format("namespaces: {}\n", spans.size()));
  // The column starts at the nine characters of the heading and grows to the longest label: labels
  // of 6 and 14 give 14. The namespace summary and the entry table share this width.
  std::size_t width = std::string_view("namespace").size();
  for (const auto& label : labels)
    width = std::max(width, label.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    out.write(fmt::format("  {:<{}}  {} {}\n", labels[i], width, spans[i].entry_count,
                          spans[i].entry_count == 1 ? "entry" : "entries"));
  }
  // With no entries the output ends at the namespace summary, without a table heading.
  if (h.entry_count == 0) return {};
  out.write(fmt::format("  {:<{}}  {:<10}  {:>10}  {:>12}  {:>10}  {:>10}  {}\n", "namespace",
                        width, "file id", "type", "offset", "size", "stored", "flags"));
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const auto& span = spans[i];
    auto ok = reader.for_each_entry(
        span.start_index, span.entry_count, [&](std::uint32_t, const XraEntry& e) {
          // The id is padded to eight hex digits, so 7 prints as 0x00000007. labels[i] belongs to
          // spans[i] because both were filled in the same order.
          out.write(fmt::format("  {:<{}}  0x{:08X}  {:>10}  {:>12}  {:>10}  {:>10}  {}\n",
                                labels[i], width, e.file_id, e.type_id, e.offset, e.size,
                                e.comp_size, flag_names(e)));
        });
    if (!ok) return std::unexpected(Error::from_dat(ok.error()));
  }
  return {};
}

Result list_json(const XraReader& reader, const std::string& shown, Output& out) {
  const auto& h = reader.header();
  const auto& spans = reader.namespace_spans();
  // Doubled braces are fmt's escape for one literal brace.
  out.write(fmt::format("{{\n  \"archive\": \"{}\",\n", json_escape(shown, out.escapes())));
  out.write(fmt::format("  \"version\": {},\n  \"entry_count\": {},\n  \"index_offset\": {},\n"
                        "  \"metadata_size\": {},\n  \"file_len\": {},\n",
                        h.version, h.entry_count, h.index_offset, h.metadata_size,
                        reader.file_len()));
  out.write("  \"namespaces\": [");
  for (std::size_t i = 0; i < spans.size(); ++i) {
    out.write(
        fmt::format("{}\n    {{\"namespace\": \"{}\", \"start_index\": {}, \"entry_count\": {}}}",
                    i == 0 ? "" : ",", json_escape(spans[i].namespace_.as_str(), out.escapes()),
                    spans[i].start_index, spans[i].entry_count));
  }
  // The comma goes before each element except the first, so none trails. An empty list closes on
  // the same line as "[]".
  out.write(spans.empty() ? "],\n" : "\n  ],\n");
  out.write("  \"entries\": [");
  // Declared outside the span loop because the entries of all namespaces form one array. Spans of
  // 2 and 1 entries give three rows, with commas before the second and third.
  bool first = true;
  for (const auto& span : spans) {
    auto ok = reader.for_each_entry(
        span.start_index, span.entry_count, [&](std::uint32_t, const XraEntry& e) {
          // The id appears twice, since JSON has no hexadecimal numbers: id 7 gives the string
          // "0x00000007" and the number 7.
          out.write(fmt::format(
              "{}\n    {{\"namespace\": \"{}\", \"file_id\": \"0x{:08X}\", \"file_id_value\": {}, "
              "\"type_id\": {}, \"offset\": {}, \"size\": {}, \"stored_size\": {}, \"flags\": {}, "
              "\"compressed\": {}, \"fallback\": {}}}",
              first ? "" : ",", json_escape(span.namespace_.as_str(), out.escapes()), e.file_id,
              e.file_id, e.type_id, e.offset, e.size, e.comp_size, e.flags, e.compressed(),
              e.fallback()));
          first = false;
        });
    if (!ok) return std::unexpected(Error::from_dat(ok.error()));
  }
  // Still true here means no entry was written, so the array closes as "[]".
  out.write(first ? "]\n}\n" : "\n  ]\n}\n");
  return {};
}

} // namespace

Result run_ls(const std::filesystem::path& archive, bool json) {
  auto reader = open_archive(archive);
  if (!reader) return std::unexpected(std::move(reader.error()));
  const std::string shown = quellmark_dat::display_path(archive);
  Output out(STDOUT_FILENO);
  auto listed = json ? list_json(*reader, shown, out) : list_text(*reader, shown, out);
  // A failed listing returns its own error, and finish(out) is not reached.
  if (!listed) return listed;
  return finish(out);
}

Result run_cat(const std::filesystem::path& archive, const std::string& label,
               std::uint32_t file_id) {
  auto reader = open_archive(archive);
  if (!reader) return std::unexpected(std::move(reader.error()));
  // The label and file id together form the key; the same id may occur under another label.
  auto data = reader->get_file_by_key({label, file_id});
  if (!data) return std::unexpected(Error::from_dat(data.error()));
  Output out(STDOUT_FILENO, false);
  out.write(data->span());
  return finish(out);
}

} // namespace xra
