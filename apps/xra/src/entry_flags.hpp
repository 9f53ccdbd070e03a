#pragma once

#include <cstdint>
#include <string>

namespace xra {

// An index record's flags as names: "compressed", "fallback", other bits
// in hexadecimal, joined by commas; "-" for none.
std::string flag_text(std::uint8_t flags);

} // namespace xra
