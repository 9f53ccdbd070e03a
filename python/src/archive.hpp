#pragma once

#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/bytes.hpp"

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

namespace quellmark_py {

namespace py = pybind11;

// Bytes read from an archive, exported through the buffer protocol
// without a copy. It keeps `owner` (the archive or stack) alive.
struct EntryBuffer {
  quellmark_dat::Bytes bytes;
  py::object owner;
};

// The contents as bytes, read with the GIL released.
py::bytes read_contents(const std::shared_ptr<const quellmark_dat::XraReader>& reader,
                        const quellmark_dat::XraEntry& entry);
// The contents as a read-only memoryview over an EntryBuffer.
py::object view_contents(const std::shared_ptr<const quellmark_dat::XraReader>& reader,
                         const quellmark_dat::XraEntry& entry, py::object owner);

void register_archive(py::module_& m);

} // namespace quellmark_py
