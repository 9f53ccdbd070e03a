#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tool_common {

// Archive text as it is safe to show on a terminal. Each C0 control, DEL
// and byte that is not part of valid UTF-8 becomes \xHH; each C1 control
// (U+0080 to U+009F) and bidirectional control (U+202A to U+202E, U+2066
// to U+2069) becomes \uHHHH; a backslash becomes \\ so that an escape can
// never be mistaken for text. Hexadecimal digits are upper case.
std::string escape_for_terminal(std::string_view text);

// A C1 control or bidirectional control encoded in UTF-8 at the start of
// `text`: its code point and length in bytes, or a length of 0 when there
// is none.
struct InvisibleControl {
  std::uint32_t code_point = 0;
  std::size_t length = 0;
};
InvisibleControl invisible_control_at(std::string_view text) noexcept;

// False when escape_for_terminal would return `text` unchanged; cheap for
// the common printable-ASCII text.
bool needs_terminal_escape(std::string_view text) noexcept;

} // namespace tool_common
