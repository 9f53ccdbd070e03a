#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xra {

// Names under an extraction directory. A namespace label is archive data,
// so each "/"-separated component becomes one directory whose name can
// neither leave the directory nor collide with another label's:
// - bytes below 0x20, 0x7F and '%' are written as '%' and two upper-case
//   hexadecimal digits;
// - an empty component becomes "%", "." becomes "%2E", ".." "%2E%2E";
// - a component that starts with an entry file's name ("0x" and eight
//   upper-case hexadecimal digits) starts with "%30" in place of its '0',
//   which keeps the names beside an entry file ("0x00000007.copies" under
//   xra mount) clear of every label;
// - a first component "manifest" becomes "%6Danifest", clear of the
//   manifest file.
// Replacing each "%HH" by its byte and a lone "%" by nothing gives the
// label back.
std::vector<std::string> namespace_directories(std::string_view label);

// The file of an entry in its namespace's directory: "0x%08X".
std::string entry_file_name(std::uint32_t file_id);

} // namespace xra
