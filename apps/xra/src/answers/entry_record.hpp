#pragma once

#include "quellmark_dat/archive.hpp"
#include "tool_common/json_writer.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace xra {

// The members of an archive entry's record. Each answer that shows an
// entry writes a choice of them, in its own order, always by these names
// and in these forms.
enum class EntryField : std::uint8_t {
  Namespace,   // "namespace": the label
  FileId,      // "file_id": "0x" and eight hexadecimal digits
  FileIdValue, // "file_id_value": the id as a number
  TypeId,      // "type_id": a number
  Offset,      // "offset"
  Size,        // "size"
  StoredSize,  // "stored_size"
  Flags,       // "flags": the flags byte as a number
  Compressed,  // "compressed"
  Fallback,    // "fallback"
};

// The entry as `ls --json` lists it, and the API's archive listing.
inline constexpr EntryField kListedEntry[] = {
    EntryField::Namespace,  EntryField::FileId,  EntryField::FileIdValue, EntryField::TypeId,
    EntryField::Offset,     EntryField::Size,    EntryField::StoredSize,  EntryField::Flags,
    EntryField::Compressed, EntryField::Fallback};

// One side's copy in a diff change, under the change's key.
inline constexpr EntryField kComparedCopy[] = {EntryField::Size,       EntryField::StoredSize,
                                               EntryField::TypeId,     EntryField::Flags,
                                               EntryField::Compressed, EntryField::Fallback};

// "0x" and eight upper-case hexadecimal digits, as file ids are shown.
std::string file_id_text(std::uint32_t file_id);

// The `fields` of the entry, as members of an open object.
void write_entry_fields(tool_common::JsonWriter& json, std::string_view label,
                        const quellmark_dat::XraEntry& entry, std::span<const EntryField> fields);

// "namespace" and "file_id" of a key, as members of an open object.
void write_key_fields(tool_common::JsonWriter& json, std::string_view label, std::uint32_t file_id);

} // namespace xra
