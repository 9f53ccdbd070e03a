#pragma once

#include "quellmark_content/error.hpp"
#include "quellmark_dat/error.hpp"
#include "quellmark_dat/xra_writer.hpp"

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

namespace quellmark_py {

namespace py = pybind11;

// Loads the exception classes of quellmark._errors; once, at import.
void load_error_classes();

// The exception class of quellmark._errors called `name`.
py::handle error_class(std::string_view name);

// Raises the exception for a library failure: its class follows the
// failure's kind, str() is the library's text, and the causes under it
// become the __cause__ chain. `filename` is set on an OS error that names
// no path of its own.
[[noreturn]] void raise_dat(const quellmark_dat::DatError& error, const std::string& filename = {});
[[noreturn]] void raise_content(const quellmark_content::Error& error,
                                const std::string& filename = {});
[[noreturn]] void raise_write(const quellmark_dat::XraWriteError& error);

// Raises `name` from quellmark._errors with `message` and no cause.
[[noreturn]] void raise_plain(std::string_view name, const std::string& message);

// The value of an expected, or the raised failure.
template <class T> T take(std::expected<T, quellmark_dat::DatError>&& result) {
  if (!result) raise_dat(result.error());
  return std::move(*result);
}
template <class T> T take(std::expected<T, quellmark_content::Error>&& result) {
  if (!result) raise_content(result.error());
  return std::move(*result);
}

} // namespace quellmark_py
