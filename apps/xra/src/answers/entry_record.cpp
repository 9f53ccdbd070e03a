/*
 * Writes an entry's members into a JSON object that the caller has already opened and will close.
 * The names and forms of the members are fixed here, while each caller picks which ones appear
 * through a list of EntryField.
 */
#include "answers/entry_record.hpp"

#include <fmt/format.h>

namespace xra {

std::string file_id_text(std::uint32_t file_id) {
  // Zero-padded to a fixed width, so 0x2A becomes "0x0000002A".
  return fmt::format("0x{:08X}", file_id);
}

void write_entry_fields(tool_common::JsonWriter& json, std::string_view label,
                        const quellmark_dat::XraEntry& e, std::span<const EntryField> fields) {
  // The order of the list is the order of the output, and an empty list writes nothing.
  for (const EntryField field : fields) {
    switch (field) {
    case EntryField::Namespace:
      // The label is used only here, so callers whose list leaves out Namespace may pass an empty
      // one.
      json.field("namespace", label);
      break;
    case EntryField::FileId:
      json.field("file_id", file_id_text(e.file_id));
      break;
    case EntryField::FileIdValue:
      json.field("file_id_value", e.file_id);
      break;
    case EntryField::TypeId:
      json.field("type_id", e.type_id);
      break;
    case EntryField::Offset:
      json.field("offset", e.offset);
      break;
    case EntryField::Size:
      json.field("size", e.size);
      break;
    case EntryField::StoredSize:
      json.field("stored_size", e.comp_size);
      break;
    case EntryField::Flags:
      json.field("flags", e.flags);
      break;
    case EntryField::Compressed:
      json.field("compressed", e.compressed());
      break;
    case EntryField::Fallback:
      json.field("fallback", e.fallback());
      break;
    }
  }
}

void write_key_fields(tool_common::JsonWriter& json, std::string_view label,
                      std::uint32_t file_id) {
  json.field("namespace", label).field("file_id", file_id_text(file_id));
}

} // namespace xra
