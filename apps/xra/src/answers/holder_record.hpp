#pragma once

#include "quellmark_dat/archive.hpp"
#include "tool_common/json_writer.hpp"
#include "tool_common/output.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace xra {

// One archive's copy of a key, and whether it is the one served.
struct HolderRecord {
  std::string_view archive;             // the archive's displayed path
  std::string_view native;              // its path as given, for the terminal
  const quellmark_dat::XraEntry* entry; // null when the copy could not be read
  bool serves;
  // The archive's number in the browser view's API, which names archives
  // by number and shows a copy's stored size and flags too.
  std::optional<std::size_t> index = std::nullopt;
  std::string_view error = {}; // why the copy could not be read
};

// The holder as an object on one line: "archive", "size", "compressed",
// "fallback", "serves"; with an index, then "index", "stored_size" and
// "flags". A copy that could not be read: "archive", the index, "error".
void write_holder_json(tool_common::JsonWriter& json, const HolderRecord& holder);

// Room for the holder line of a path of `path_bytes` and flag names of
// `flag_bytes`.
std::size_t holder_line_room(std::size_t path_bytes, std::size_t flag_bytes);

// The holder line, "* PATH  size N  FLAGS\n" ("  " in place of "* " for a
// copy that is not served), laid out at `p`; returns its end. `path` and
// `flags` go as they are: the caller has made them fit for the output.
char* put_holder_line(char* p, bool serves, std::string_view path, std::uint32_t size,
                      std::string_view flags);

// The holder line of the copy in the archive at `native`, written as the
// output shows paths.
void write_holder_line(tool_common::Output& out, bool serves, std::string_view native,
                       const quellmark_dat::XraEntry& entry);

// The holder line of a copy that could not be read:
// "* PATH  cannot be read: ERROR\n", as write_holder_line shows the path.
void write_unreadable_holder_line(tool_common::Output& out, bool serves, std::string_view native,
                                  std::string_view error);

// " is held by N of M mounted archive(s):\n", after the key, at `p`.
char* put_held_by(char* p, std::size_t holders, std::size_t mounted);
inline constexpr std::size_t kHeldByRoom = 80;

} // namespace xra
