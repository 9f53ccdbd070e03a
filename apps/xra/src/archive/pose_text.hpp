#pragma once

// The text form of chat pose table strings in TSV files. Table strings are
// bytes that readers decode by their byte-order mark, else as windows-1252;
// a field says which bytes to store:
//   plain       the field's UTF-8 bytes as they are
//   \B...       a UTF-8 byte-order mark, then the rest as UTF-8
//   \W...       the rest converted to windows-1252
// Escapes anywhere: \\ \t \n \r, and \xHH for one raw byte (stored as is in
// every form).

#include <expected>
#include <string>
#include <string_view>

namespace xra {

// A parsed field.
struct ParsedField {
  // The bytes to store.
  std::string bytes;
  // Plain form with bytes above 0x7F: readers will show them as
  // windows-1252, which is rarely what was meant.
  bool unmarked_non_ascii = false;
};

// `text` must be valid UTF-8. The error is a sentence about the field.
std::expected<ParsedField, std::string> parse_pose_field(std::string_view text);

// The field text that parses back to exactly `bytes`, choosing the form that
// shows the text as readers decode it.
std::string render_pose_field(std::string_view bytes);

} // namespace xra
