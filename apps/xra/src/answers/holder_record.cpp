/*
 * Shows one archive's copy of a key as JSON or as a text line. The put_ functions write straight
 * into memory the caller has sized and return the new end, while the write_ functions work on an
 * output or a JSON writer. A copy without an entry takes a separate form that carries the error
 * instead of sizes and flags.
 */
#include "answers/holder_record.hpp"

#include "answers/entry_record.hpp"
#include "answers/text_layout.hpp"

#include "tool_common/entry_text.hpp"

namespace xra {

void write_holder_json(tool_common::JsonWriter& json, const HolderRecord& holder) {
  json.begin_object(tool_common::JsonWriter::Layout::Inline);
  // Without an entry there is nothing to read sizes from, so the object ends early and has no
  // "serves" member.
  if (!holder.entry) {
    json.field("archive", holder.archive);
    if (holder.index) json.field("index", *holder.index);
    json.field("error", holder.error).end_object();
    return;
  }
  const quellmark_dat::XraEntry& e = *holder.entry;
  json.field("archive", holder.archive)
      .field("size", e.size)
      .field("compressed", e.compressed())
      .field("fallback", e.fallback())
      .field("serves", holder.serves);
  if (holder.index) {
    static constexpr EntryField kDetails[] = {EntryField::StoredSize, EntryField::Flags};
    json.field("index", *holder.index);
    write_entry_fields(json, {}, e, kDetails);
  }
  json.end_object();
}

std::size_t holder_line_room(std::size_t path_bytes, std::size_t flag_bytes) {
  // An upper bound, term by term: the marker and its space, the path, the size caption, the
  // longest decimal, two spaces, the flags and the newline. A 10-byte path with 4 bytes of flags
  // needs 27 + kMaxDecimal.
  return 2 + path_bytes + 8 + layout::kMaxDecimal + 2 + flag_bytes + 1;
}

char* put_holder_line(char* p, bool serves, std::string_view path, std::uint32_t size,
                      std::string_view flags) {
  using namespace layout;
  *p++ = serves ? '*' : ' ';
  *p++ = ' ';
  p = put(p, path);
  p = put(p, "  size ");
  p = put_decimal(p, size);
  p = put(p, "  ");
  p = put(p, flags);
  *p++ = '\n';
  return p;
}

void write_holder_line(tool_common::Output& out, bool serves, std::string_view native,
                       const quellmark_dat::XraEntry& entry) {
  const std::string path = out.path_as_shown(native);
  // Bits outside kNamedFlags are masked off before naming. Both texts must exist before the
  // reserve, because their lengths decide the room.
  const std::string flags = tool_common::flag_names(entry.flags & tool_common::kNamedFlags);
  char* p = out.reserve(holder_line_room(path.size(), flags.size()));
  out.commit(put_holder_line(p, serves, path, entry.size, flags));
}

void write_unreadable_holder_line(tool_common::Output& out, bool serves, std::string_view native,
                                  std::string_view error) {
  out.write(serves ? "* " : "  ");
  out.write(out.path_as_shown(native));
  out.write("  cannot be read: ");
  out.write(out.as_shown(error));
  out.write("\n");
}

char* put_held_by(char* p, std::size_t holders, std::size_t mounted) {
  using namespace layout;
  p = put(p, " is held by ");
  p = put_decimal(p, holders);
  p = put(p, " of ");
  p = put_decimal(p, mounted);
  // The fixed words take at most 35 bytes and two 64-bit counts at most 20 digits each, so 75
  // bytes fit in kHeldByRoom.
  return put(p, mounted == 1 ? " mounted archive:\n" : " mounted archives:\n");
}

} // namespace xra
