/*
 * Lists an archive's header values, namespaces and entries on standard output, as an aligned table
 * or as JSON. run_ls opens the archive and passes the reader and an Output to list_text or
 * list_json. Both go through the namespace spans in order and have the reader call back for the
 * entries of a span, so no list of entries is built here. A failed walk ends the listing with its
 * error; only a complete listing reaches finish.
 */
#include "answers/entry_record.hpp"
#include "answers/text_layout.hpp"
#include "archive/archive_commands.hpp"
#include "archive/archive_index.hpp"
#include "base/file_io.hpp"

#include "quellmark_content/repository.hpp"
#include "quellmark_dat/display_path.hpp"
#include "tool_common/entry_text.hpp"
#include "tool_common/json_writer.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <unistd.h>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::XraEntry;
using quellmark_dat::XraReader;

namespace {

Result list_text(const XraReader& reader, const std::string& native, Output& out) {
  const auto& h = reader.header();
  const auto& spans = reader.namespace_spans();
  // Labels as they appear, so columns line up on a terminal too.
  std::vector<std::string> labels;
  labels.reserve(spans.size());
  for (const auto& span : spans)
    labels.push_back(out.as_shown(span.namespace_.as_str()));
  out.write("archive: ");
  out.write_path(native);
  out.write("\n");
  out.write(fmt::format("version: {}\n", h.version));
  out.write(fmt::format("entries: {}\n", h.entry_count));
  out.write(fmt::format("index offset: {}\n", h.index_offset));
  out.write(fmt::format("metadata size: {}\n", h.metadata_size));
  out.write(fmt::format("file length: {}\n", reader.file_len()));
  out.write(fmt::format("namespaces: {}\n", spans.size()));
  // Starting from the column's own heading keeps that heading inside the column when all labels
  // are shorter than its 9 bytes.
  std::size_t width = std::string_view("namespace").size();
  for (const auto& label : labels)
    width = std::max(width, label.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    out.write(fmt::format("  {:<{}}  {} {}\n", labels[i], width, spans[i].entry_count,
                          spans[i].entry_count == 1 ? "entry" : "entries"));
  }
  // An archive without entries gets no table heading either.
  if (h.entry_count == 0) return {};
  out.write(fmt::format("  {:<{}}  {:<10}  {:>10}  {:>12}  {:>10}  {:>10}  {}\n", "namespace",
                        width, "file id", "type", "offset", "size", "stored", "flags"));
  // One ready text for each value up to the mask, so a row only copies its flags. The line feed at
  // the end of each text is what ends the row.
  std::array<std::string, tool_common::kNamedFlags + 1> flags;
  for (std::uint8_t f = 0; f < flags.size(); ++f)
    flags[f] = tool_common::flag_names(f & tool_common::kNamedFlags) + '\n';
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const auto& span = spans[i];
    // Rows of one span start alike, so this part is built once. With width 9 and label "a" it is
    // two spaces, "a", eight spaces and "  0x", 15 bytes in all.
    std::string lead = "  " + labels[i];
    lead.append(width - labels[i].size(), ' ');
    lead += "  0x";
    // The lead, five numbers of up to 20 digits with their gaps, the flags.
    const std::size_t most = lead.size() + 5 * 22 + 8 + 32;
    auto ok = reader.for_each_entry(span.start_index, span.entry_count,
                                    [&](std::uint32_t, const XraEntry& e) {
                                      using namespace layout;
                                      // p is the write position: each put returns where the next
                                      // piece goes, and commit takes the final one as the end of
                                      // the row. A new column must also be counted in `most`, the
                                      // space asked for here.
                                      char* p = put(out.reserve(most), lead);
                                      p = put_hex8(p, e.file_id);
                                      p = put(p, "  ");
                                      // The widths 10, 12, 10 and 10 repeat those of the heading;
                                      // change both together.
                                      p = put_right<10>(p, e.type_id);
                                      p = put(p, "  ");
                                      p = put_right<12>(p, e.offset);
                                      p = put(p, "  ");
                                      p = put_right<10>(p, e.size);
                                      p = put(p, "  ");
                                      p = put_right<10>(p, e.comp_size);
                                      p = put(p, "  ");
                                      // Masking keeps the index inside the array; other flag bits
                                      // are not shown.
                                      p = put(p, flags[e.flags & tool_common::kNamedFlags]);
                                      out.commit(p);
                                    });
    if (!ok) return std::unexpected(Error::from_dat(ok.error()));
  }
  return {};
}

Result list_json(const XraReader& reader, const std::string& shown, Output& out) {
  const auto& h = reader.header();
  const auto& spans = reader.namespace_spans();
  using Layout = tool_common::JsonWriter::Layout;
  tool_common::JsonWriter json(out);
  json.begin_object();
  json.key("archive").string(shown);
  json.key("version").number(h.version);
  json.key("entry_count").number(h.entry_count);
  json.key("index_offset").number(h.index_offset);
  json.key("metadata_size").number(h.metadata_size);
  json.key("file_len").number(reader.file_len());
  json.key("namespaces").begin_array();
  for (const auto& span : spans) {
    json.begin_object(Layout::Inline);
    json.key("namespace").string(span.namespace_.as_str());
    json.key("start_index").number(span.start_index);
    json.key("entry_count").number(span.entry_count);
    json.end_object();
  }
  json.end_array();
  json.key("entries").begin_array();
  // The entries of all namespaces share one flat array, so each object is given its namespace's
  // label.
  for (const auto& span : spans) {
    auto ok = reader.for_each_entry(
        span.start_index, span.entry_count, [&](std::uint32_t, const XraEntry& e) {
          json.begin_object(Layout::Inline);
          write_entry_fields(json, span.namespace_.as_str(), e, kListedEntry);
          json.end_object();
        });
    // Returning here leaves the array and the outer object open: the JSON is complete only on
    // success.
    if (!ok) return std::unexpected(Error::from_dat(ok.error()));
  }
  json.end_array();
  json.end_object();
  return {};
}

} // namespace

Result run_ls(const std::filesystem::path& given, bool json) {
  const auto archive = archive_path(given);
  auto reader = open_archive(archive);
  // A failed open returns before the Output exists, so no listing is started.
  if (!reader) return std::unexpected(std::move(reader.error()));
  const std::string shown = quellmark_dat::display_path(archive);
  Output out(STDOUT_FILENO);
  auto listed = json ? list_json(*reader, shown, out) : list_text(*reader, archive.native(), out);
  if (!listed) return listed;
  return finish(out);
}

} // namespace xra
