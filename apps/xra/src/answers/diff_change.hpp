#pragma once

#include "quellmark_dat/archive.hpp"
#include "tool_common/json_writer.hpp"
#include "tool_common/output.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace xra {

enum class ChangeKind : std::uint8_t { Added, Removed, Changed };

// "added", "removed" or "changed".
std::string_view change_name(ChangeKind kind);
// The change kind a name gives.
std::optional<ChangeKind> change_kind(std::string_view name);

// What differs between the two copies of a key, as bits.
enum DiffField : std::uint8_t {
  kDiffSize = 1,
  kDiffStoredSize = 2,
  kDiffFlags = 4,
  kDiffTypeId = 8,
  kDiffContents = 16,
};

// One side's copy of a key that changed.
struct CopyRecord {
  std::string_view archive; // displayed path
  const quellmark_dat::XraEntry* entry;
  // The archive's number in the browser view's API, which names archives
  // by number; the command line has none.
  std::optional<std::size_t> index = std::nullopt;
};

// A key that one side holds and the other does not, or that both hold
// with different contents or fields.
struct DiffChangeRecord {
  ChangeKind kind;
  std::string_view label;
  std::uint32_t file_id;
  std::uint8_t fields = 0;              // DiffField bits, for a changed key
  const CopyRecord* old_copy = nullptr; // absent for an added key
  const CopyRecord* new_copy = nullptr; // absent for a removed key
};

// The head of `diff --json`, up to the opened "changes" array.
void write_diff_head(tool_common::JsonWriter& json, std::string_view old_shown,
                     std::string_view new_shown, bool stored);
// One change, on one line: "change", "namespace", "file_id", for a
// changed key "differences", then "old" and "new" as each side has one.
void write_change_json(tool_common::JsonWriter& json, const DiffChangeRecord& change);
// One change as a line of `diff`.
void write_change_text(tool_common::Output& out, const DiffChangeRecord& change);

} // namespace xra
