#pragma once

#include "answers/diff_change.hpp"

#include "quellmark_content/error.hpp"
#include "quellmark_content/resolved_view.hpp"
#include "quellmark_dat/entry_reader.hpp"
#include "tool_common/output.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace xra {

// One side of a comparison: the archives already open, and its name.
struct DiffSide {
  std::vector<quellmark_content::ViewSource> sources;
  std::string shown;
};

// write_diff's report for two sides already open; true when anything
// differs.
std::expected<bool, quellmark_content::Error>
write_view_diff(DiffSide old_side, DiffSide new_side, bool json, bool stored,
                tool_common::Output& out, quellmark_dat::EntryReadLimits limits = {});

// The copy of a key one side serves: `source` indexes that side's sources.
struct DiffCopy {
  std::string_view label;
  std::size_t source;
  const quellmark_dat::XraEntry& entry;
};

// Takes the changes of a diff as data, in key order.
class DiffReceiver {
public:
  virtual ~DiffReceiver() = default;
  virtual void only_in(const DiffCopy& copy, bool added) = 0;
  // `fields`: the DiffField bits (answers/diff_change.hpp) that differ.
  virtual void changed(const DiffCopy& old_copy, const DiffCopy& new_copy, std::uint8_t fields) = 0;
};

// The changes between two sides already open, handed to `receiver`; true
// when anything differs.
std::expected<bool, quellmark_content::Error>
walk_view_diff(DiffSide old_side, DiffSide new_side, bool stored, DiffReceiver& receiver,
               quellmark_dat::EntryReadLimits limits = {});

} // namespace xra
