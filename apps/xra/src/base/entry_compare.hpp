#pragma once

#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/entry_reader.hpp"

#include <expected>

namespace xra {

// One copy of an entry to compare: its archive and its index record.
struct ComparedCopy {
  const quellmark_dat::XraReader& reader;
  quellmark_dat::XraEntry entry;
};

// The copy's stored bytes, read as a plain entry's contents.
ComparedCopy stored_bytes_of(const quellmark_dat::XraReader& reader,
                             const quellmark_dat::XraEntry& entry);

// Why a comparison could not read a copy: the first side's failure comes
// first, as if it had been read whole before the second.
struct CompareFailure {
  bool first_side;
  quellmark_dat::DatError error;
};

// Whether the two copies hold the same contents, read as two streams a
// piece at a time: memory stays at a few pieces whatever their size. Both
// are read to their end even once they differ, so a damaged copy is an
// error as in a whole read, never just a difference.
std::expected<bool, CompareFailure> same_streams(const ComparedCopy& first,
                                                 const ComparedCopy& second,
                                                 const quellmark_dat::EntryReadLimits& limits);

} // namespace xra
