#pragma once

#include "answers/holder_record.hpp"

#include "quellmark_dat/layered_resolver.hpp"
#include "tool_common/json_writer.hpp"
#include "tool_common/output.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace xra {

// Which archives of a stack hold a key, and which of them serves it.
struct ServingRecord {
  std::string_view label;
  std::uint32_t file_id;
  std::optional<std::string_view> served_by; // displayed path; none when no one holds it
  quellmark_dat::ServingReason reason;
  std::span<const HolderRecord> holders; // in mount order
};

// "key", "served_by" and, with `reason`, "reason", as members of an open
// object.
void write_serving_head(tool_common::JsonWriter& json, const ServingRecord& record, bool reason);

// `which --json`: "key", "served_by", "holders".
void write_which_json(tool_common::JsonWriter& json, const ServingRecord& record);
// `which`: the holder lines under a summary, or the line saying none holds it.
void write_which_text(tool_common::Output& out, const ServingRecord& record, std::size_t mounted);

// One conflict of `conflicts --json`: "key", "served_by", "reason",
// "holders", on one line.
void write_conflict_json(tool_common::JsonWriter& json, const ServingRecord& record);
// One conflict of `conflicts`, a blank line before it when `after_another`.
void write_conflict_text(tool_common::Output& out, const ServingRecord& record, std::size_t mounted,
                         bool after_another);

} // namespace xra
