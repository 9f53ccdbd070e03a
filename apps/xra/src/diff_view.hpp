#pragma once

#include "resolved_view.hpp"

#include "quellmark_content/error.hpp"
#include "tool_common/output.hpp"

#include <expected>
#include <string>
#include <vector>

namespace xra {

// One side of a comparison: the archives already open, and its name.
struct DiffSide {
  std::vector<ViewSource> sources;
  std::string shown;
};

// write_diff's report for two sides already open; true when anything
// differs.
std::expected<bool, quellmark_content::Error> write_view_diff(DiffSide old_side, DiffSide new_side,
                                                              bool json, bool stored,
                                                              tool_common::Output& out);

} // namespace xra
