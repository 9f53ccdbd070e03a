/*
 * Converts Python arguments to native paths, namespace labels and file ids, and library text back
 * to str. The argument converters throw a Python exception when a value does not fit, so callers
 * get a checked native value or none. All of them touch Python objects, so they must run while the
 * GIL is held.
 */
#include "args.hpp"

#include "errors.hpp"

#include "quellmark_dat/resource_namespace.hpp"

#include <cstring>

namespace quellmark_py {

std::filesystem::path to_path(py::handle value) {
  // Kept to the end of the process: released after the interpreter, it
  // would be released without the GIL.
  static const auto* fsencode = new py::object(py::module_::import("os").attr("fsencode"));
  py::bytes bytes = (*fsencode)(value);
  std::string native = bytes;
  if (native.find('\0') != std::string::npos) throw py::value_error("path contains a NUL byte");
  return std::filesystem::path(std::move(native));
}

std::string to_label(py::handle value) {
  std::string label;
  if (PyUnicode_Check(value.ptr())) {
    Py_ssize_t size = 0;
    // The pointer belongs to the str object, so the bytes are copied by length below. Lone
    // surrogates have no UTF-8 form and raise here.
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (data == nullptr) throw py::error_already_set();
    label.assign(data, static_cast<std::size_t>(size));
  } else if (PyBytes_Check(value.ptr())) {
    label = py::bytes(py::reinterpret_borrow<py::bytes>(value));
  } else {
    throw py::type_error(std::string("namespace must be str or bytes, not ") +
                         Py_TYPE(value.ptr())->tp_name);
  }
  if (auto valid = quellmark_dat::ResourceNamespace::from_text(label); !valid) {
    raise_dat(valid.error());
  }
  return label;
}

std::uint32_t to_file_id(py::handle value) {
  // bool is a subclass of int and would otherwise pass as 0 or 1, so it is refused explicitly.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(std::string("file id must be an int, not ") +
                         Py_TYPE(value.ptr())->tp_name);
  }
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long id = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // -1 is also an ordinary result, and overflow returns -1 with no exception set, so only a
  // pending error means the conversion failed. Both 2**64 and -1 go on to the range check.
  if (id == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || id < 0 || id > 0xFFFFFFFFLL) {
    throw py::value_error("file id must be in range(0, 0x100000000), not " +
                          py::repr(index).cast<std::string>());
  }
  return static_cast<std::uint32_t>(id);
}

py::str text(std::string_view value) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "surrogateescape");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

py::str path_text(std::string_view native) {
  PyObject* decoded =
      PyUnicode_DecodeFSDefaultAndSize(native.data(), static_cast<Py_ssize_t>(native.size()));
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

} // namespace quellmark_py
