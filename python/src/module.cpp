/*
 * Builds the _native module: the exception classes are loaded first, because error_class needs
 * them, and then each group of bindings is registered.
 */
#include "archive.hpp"
#include "catalog.hpp"
#include "errors.hpp"
#include "values.hpp"

#include <pybind11/pybind11.h>

namespace quellmark_py {
void register_writer(py::module_& m);
} // namespace quellmark_py

PYBIND11_MODULE(_native, m) {
  namespace q = quellmark_py;
  m.doc() = "The native part of quellmark; import quellmark instead.";
  q::load_error_classes();
  q::register_values(m);
  q::register_archive(m);
  q::register_catalog(m);
  q::register_stack(m);
  q::register_writer(m);
}
