#pragma once

#include "quellmark_content/radu_emote.hpp"

#include <pybind11/pybind11.h>

namespace quellmark_py {

namespace py = pybind11;

// A Catalog object over the catalog, which it takes over.
py::object make_catalog(quellmark_content::RaduEmoteCatalog catalog);

void register_catalog(py::module_& m);
void register_stack(py::module_& m);

} // namespace quellmark_py
