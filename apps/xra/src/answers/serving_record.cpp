/*
 * Reports who holds a key and which copy is served, for a single lookup (which) and for a list of
 * conflicts. Both JSON forms share write_serving_head and the holders array, and both text forms
 * share held_by and end with a line naming the server. The functions only lay out the record: the
 * serving copy and the reason must already be decided in it.
 */
#include "answers/serving_record.hpp"

#include "answers/entry_record.hpp"

#include "quellmark_dat/resource_source.hpp"

#include <fmt/format.h>

namespace xra {

using tool_common::JsonWriter;

namespace {

void holders(JsonWriter& json, const ServingRecord& record) {
  json.key("holders").begin_array();
  for (const HolderRecord& holder : record.holders)
    write_holder_json(json, holder);
  json.end_array();
}

// The key as the output shows it, the summary after it, and the holder
// lines.
void held_by(tool_common::Output& out, const ServingRecord& record, std::size_t mounted) {
  out.write(out.as_shown(quellmark_dat::key_text({record.label, record.file_id})));
  char buffer[kHeldByRoom];
  // The returned end pointer gives the length; the buffer is not null-terminated.
  out.write(std::string_view(buffer, put_held_by(buffer, record.holders.size(), mounted)));
  for (const HolderRecord& holder : record.holders) {
    if (holder.entry) {
      write_holder_line(out, holder.serves, holder.native, *holder.entry);
    } else {
      write_unreadable_holder_line(out, holder.serves, holder.native, holder.error);
    }
  }
}

std::string server_shown(tool_common::Output& out, const ServingRecord& record) {
  // Takes the first holder marked as serving, so a record should mark one; with none marked the
  // name comes out empty.
  for (const HolderRecord& holder : record.holders) {
    if (holder.serves) return out.path_as_shown(holder.native);
  }
  return {};
}

} // namespace

void write_serving_head(JsonWriter& json, const ServingRecord& record, bool reason) {
  json.key("key").begin_object(JsonWriter::Layout::Inline);
  write_key_fields(json, record.label, record.file_id);
  json.end_object();
  // A key that no archive holds gets null here, so the member is present either way.
  json.key("served_by").string_or_null(record.served_by);
  if (reason) json.key("reason").string(quellmark_dat::describe(record.reason));
}

void write_which_json(JsonWriter& json, const ServingRecord& record) {
  json.begin_object();
  // The reason is left out, so for this form it need not mean anything when nobody holds the key.
  write_serving_head(json, record, false);
  holders(json, record);
  json.end_object();
}

void write_which_text(tool_common::Output& out, const ServingRecord& record, std::size_t mounted) {
  // Handled first because without holders there is no server to name and no reason to explain.
  if (record.holders.empty()) {
    out.write(fmt::format("{} is held by none of {} mounted {}\n",
                          out.as_shown(quellmark_dat::key_text({record.label, record.file_id})),
                          mounted, mounted == 1 ? "archive" : "archives"));
    return;
  }
  held_by(out, record, mounted);
  // Any reason other than FirstRegularCopy is worded as the fallback case, so a new ServingReason
  // would need its own wording here.
  const bool regular = record.reason == quellmark_dat::ServingReason::FirstRegularCopy;
  out.write(fmt::format("served by {}: {}\n", server_shown(out, record),
                        regular ? "it holds the first regular copy"
                                : "it holds the first fallback copy, and no archive holds a "
                                  "regular one"));
}

void write_conflict_json(JsonWriter& json, const ServingRecord& record) {
  json.begin_object(JsonWriter::Layout::Inline);
  write_serving_head(json, record, true);
  holders(json, record);
  json.end_object();
}

void write_conflict_text(tool_common::Output& out, const ServingRecord& record, std::size_t mounted,
                         bool after_another) {
  // The separator goes before a conflict, not after it, so the list does not end in a blank line.
  if (after_another) out.write("\n");
  held_by(out, record, mounted);
  // Every holder but the served one is shadowed: three holders give "2 copies". The record needs
  // at least one holder, as the unsigned subtraction would wrap at zero.
  const std::size_t shadowed = record.holders.size() - 1;
  out.write(
      fmt::format("served by {}: {}, shadowing {}\n", server_shown(out, record),
                  quellmark_dat::describe(record.reason),
                  shadowed == 1 ? std::string("1 copy") : fmt::format("{} copies", shadowed)));
}

} // namespace xra
