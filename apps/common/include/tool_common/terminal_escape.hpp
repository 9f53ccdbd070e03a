#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tool_common {

// Archive text as it is safe to show on a terminal. Each C0 control, DEL
// and byte that is not part of valid UTF-8 becomes \xHH; each invisible
// code point (see invisible_control_at) becomes \uHHHH, or \UHHHHHHHH past
// U+FFFF; a backslash becomes \\ so that an escape can never be mistaken
// for text. Hexadecimal digits are upper case.
std::string escape_for_terminal(std::string_view text);

// A code point that draws nothing or moves text, encoded in UTF-8 at the
// start of `text`: its code point and length in bytes, or a length of 0 when
// there is none. These are the C1 controls (U+0080 to U+009F), the line and
// paragraph separators (U+2028, U+2029), the interlinear annotation marks
// (U+FFF9 to U+FFFB) and Unicode's default-ignorable code points: the soft
// hyphen, U+034F, direction marks (U+061C, U+200E, U+200F), zero-width
// spaces and joiners, embeddings, overrides and isolates, invisible
// operators, fillers, variation selectors, the byte order mark and tags.
struct InvisibleControl {
  std::uint32_t code_point = 0;
  std::size_t length = 0;
};
InvisibleControl invisible_control_at(std::string_view text) noexcept;

// False when escape_for_terminal would return `text` unchanged; cheap for
// the common printable-ASCII text.
bool needs_terminal_escape(std::string_view text) noexcept;

} // namespace tool_common
