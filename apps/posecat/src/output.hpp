#pragma once

#include "tool_common/output.hpp"
#include "tool_common/write_all.hpp"

namespace posecat {

using tool_common::Output;
using tool_common::write_all;

} // namespace posecat
