#pragma once

#include "stack/grep_pattern.hpp"

#include "quellmark_dat/entry_reader.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace xra {

struct GrepOptions {
  PatternOptions pattern;
  std::filesystem::path path;
  bool all_copies = false;             // shadowed copies too
  std::vector<std::string> namespaces; // only these, when any
  std::optional<std::uint32_t> type_id;
  bool utf16le = false; // also the text decoded as UTF-16LE
  bool list = false;    // -l
  bool count = false;   // -c
  bool quiet = false;   // -q
  bool json = false;
  unsigned threads = 0; // 0: one per core
  quellmark_dat::EntryReadLimits limits;
};

// Searches the entries of the mounted stack. Exit status 0 when something
// matched, 1 when nothing did, 2 on trouble (each reported as it happens).
int run_grep(const GrepOptions& options);

} // namespace xra
