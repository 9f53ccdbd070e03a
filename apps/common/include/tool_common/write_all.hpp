#pragma once

#include <cstdint>
#include <string_view>

namespace tool_common {

// Writes all of `text` to `fd`, retrying after interruptions and short
// writes; the errno of a failure, 0 on success.
int write_all(int fd, std::string_view text) noexcept;

// Writes all of `text` to `fd` at `offset`, as write_all does.
int pwrite_all(int fd, std::string_view text, std::uint64_t offset) noexcept;

} // namespace tool_common
