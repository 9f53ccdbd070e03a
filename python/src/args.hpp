#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quellmark_py {

namespace py = pybind11;

// A path argument: str, bytes or os.PathLike, as os.fsencode gives its
// bytes. A NUL byte is a ValueError: the path would end there.
std::filesystem::path to_path(py::handle value);

// A namespace label: str (as UTF-8) or bytes, checked by the namespace
// rule, so a lookup never runs with a label no archive can hold.
std::string to_label(py::handle value);

// A file id: an int (or anything with __index__) from 0 to 0xFFFFFFFF.
std::uint32_t to_file_id(py::handle value);

// Text of the libraries as str: UTF-8, any invalid byte kept as a
// surrogate escape so nothing is lost.
py::str text(std::string_view value);

// A native path as str, decoded as os.fsdecode does.
py::str path_text(std::string_view native);

// Marks an iterator's step as under way. The step releases the GIL while
// it reads, so a second thread could step the same iterator meanwhile: it
// gets ValueError, as a running generator gives.
class Stepping {
public:
  explicit Stepping(bool& busy) : busy_(busy) {
    if (busy_) throw py::value_error("iterator already executing");
    busy_ = true;
  }
  Stepping(const Stepping&) = delete;
  Stepping& operator=(const Stepping&) = delete;
  ~Stepping() { busy_ = false; }

private:
  bool& busy_;
};

} // namespace quellmark_py
