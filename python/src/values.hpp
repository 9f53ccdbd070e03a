#pragma once

#include "quellmark_dat/archive.hpp"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quellmark_py {

namespace py = pybind11;

// A key: namespace label and file id. Prints as the tools print keys,
// "zuz/portal:0x0E000007".
struct Key {
  std::string namespace_;
  std::uint32_t file_id = 0;
};

// An index record with its namespace label: a value, copied out of the
// archive, so it outlives any iterator and the archive itself.
struct Entry {
  py::str label; // shared by the entries of one namespace
  quellmark_dat::XraEntry record;
};

// The record classes of quellmark._values (Holder, Which, ...).
py::handle value_class(std::string_view name);

// Registers Key and Entry, and loads the record classes.
void register_values(py::module_& m);

} // namespace quellmark_py
