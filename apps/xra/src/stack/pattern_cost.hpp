#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace xra {

// What a pattern costs the engine to compile, read from its text alone, in
// time linear in its length. Compiling grows with what the pattern becomes
// once its repeats are written out in full, and faster than that with the
// alternatives built side by side:
// - a class, `.` or class escape counts 1, and so does a literal byte where
//   it is repeated (long plain text compiles cheaply);
// - a repeat `{m,n}` multiplies what it repeats by n, `{m,}` by m + 1;
// - in an alternation, what the alternatives count is multiplied by how many
//   of them count something, and each alternative after the first adds 8.
// The count stops growing at the largest 64-bit value.
struct PatternShape {
  std::uint64_t cost = 0;
  // Where the first back-reference and look-around start: the engine
  // refuses both without saying where.
  std::optional<std::size_t> back_reference;
  std::optional<std::size_t> look_around;
};

PatternShape measure_pattern(std::string_view pattern);

} // namespace xra
