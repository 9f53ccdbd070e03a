#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tool_common {

// The bits of an entry's flags byte by name, comma separated: "compressed",
// "fallback", and other bits as 0xHH; "-" for none.
std::string flag_names(std::uint8_t flags);

// The flag bits the tools name.
inline constexpr std::uint8_t kNamedFlags = 0x01 | 0x04;

} // namespace tool_common
