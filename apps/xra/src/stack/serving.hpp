#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_content/repository.hpp"
#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/error.hpp"
#include "quellmark_dat/layered_resolver.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace xra {

// One archive's copy of a key: its index record, looked up again for the
// stored size and flags, or why that lookup failed.
struct ServingCopy {
  std::size_t source; // position in the stack
  std::expected<quellmark_dat::XraEntry, quellmark_dat::DatError> entry;
};

// Which archives of a stack hold a key and which copy the stack serves.
// A copy that cannot be read again is kept, with its error, among those
// that can: whoever shows the answer lists it and says there was trouble.
struct ServingAnswer {
  std::optional<std::size_t> served; // none when no archive holds the key
  quellmark_dat::ServingReason reason;
  std::vector<ServingCopy> copies; // every holder, in mount order
  // Archives after the served one that could not tell whether they hold
  // the key: the answer stands, the list of holders may be short.
  std::vector<quellmark_dat::SourceLookupFailure> unread;

  bool any_unreadable() const;
};

// The serving answer for `label`:`id` in `stack`. An archive whose lookup
// fails before the served copy is settled is the error.
std::expected<ServingAnswer, quellmark_content::Error>
assemble_serving(const quellmark_content::ContentRepository& stack, std::string_view label,
                 std::uint32_t id);

} // namespace xra
