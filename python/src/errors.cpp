/*
 * Raises library failures in Python as exceptions from quellmark._errors. A failure is first given
 * a class name, mostly by its kind; build then makes the instance, and raise_built attaches the
 * causes and throws error_already_set, which pybind11 turns back into the Python exception.
 * load_error_classes must run before anything here raises, because the classes are looked up
 * through one shared module pointer. The code works on Python objects and needs the GIL.
 */
#include "errors.hpp"

#include "quellmark_dat/display_path.hpp"

#include <optional>
#include <utility>

namespace quellmark_py {

namespace {

// Held for the life of the process: the module is never unloaded.
py::module_* errors_module = nullptr;

std::string_view kind_name(quellmark_dat::DatErrorKind kind) {
  using K = quellmark_dat::DatErrorKind;
  // Without a default label, a compiler's switch warning can point out an enumerator added later.
  // The return after the switch covers a value outside the listed ones.
  switch (kind) {
  case K::Io:
    return "Io";
  case K::BinRead:
    return "BinRead";
  case K::NotFound:
    return "NotFound";
  case K::DuplicateId:
    return "DuplicateId";
  case K::DuplicateNamespacedId:
    return "DuplicateNamespacedId";
  case K::InvalidMagic:
    return "InvalidMagic";
  case K::UnsupportedVersion:
    return "UnsupportedVersion";
  case K::InvalidNamespace:
    return "InvalidNamespace";
  case K::Corruption:
    return "Corruption";
  case K::DecompressionFailed:
    return "DecompressionFailed";
  case K::PathError:
    return "PathError";
  case K::Other:
    return "Other";
  }
  return "Other";
}

// The class for a DatError: an errno underneath makes it an OS error
// whatever the variant; a read that ran out of bytes is a malformed input.
std::string_view class_for(const quellmark_dat::DatError& error) {
  using K = quellmark_dat::DatErrorKind;
  // Checked before the kind, so a Corruption failure that carries an errno is a FileError, while
  // an Io failure without one ends up as FormatError.
  if (error.os_error()) return "FileError";
  switch (error.kind()) {
  case K::NotFound:
    return "NotFoundError";
  case K::InvalidNamespace:
    return "NamespaceError";
  case K::Other:
    return "Error";
  case K::Io:
  case K::PathError:
  case K::BinRead:
  case K::DuplicateId:
  case K::DuplicateNamespacedId:
  case K::InvalidMagic:
  case K::UnsupportedVersion:
  case K::Corruption:
  case K::DecompressionFailed:
    return "FormatError";
  }
  return "Error";
}

// The causes, nearest first, as a chain of quellmark.Error; None without causes.
py::object cause_chain(const std::vector<std::string>& causes) {
  py::object below = py::none();
  // Built from the deepest cause up, since each link needs the one below it: causes {a, b} make b
  // first, then a with b as its cause, and a is returned. PyException_SetCause takes over the
  // reference it is given, hence release().
  for (auto it = causes.rbegin(); it != causes.rend(); ++it) {
    py::object link = error_class("Error")(py::str(*it));
    if (!below.is_none()) PyException_SetCause(link.ptr(), below.release().ptr());
    below = std::move(link);
  }
  return below;
}

py::object filename_of(const quellmark_dat::DatError* error, const std::string& fallback) {
  // The error's own path wins over the caller's fallback; an empty fallback means no filename and
  // gives None.
  if (error != nullptr && error->kind() == quellmark_dat::DatErrorKind::PathError) {
    return py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(
        error->path().native().data(), static_cast<Py_ssize_t>(error->path().native().size())));
  }
  if (fallback.empty()) return py::none();
  return py::reinterpret_steal<py::object>(
      PyUnicode_DecodeFSDefaultAndSize(fallback.data(), static_cast<Py_ssize_t>(fallback.size())));
}

[[noreturn]] void raise_built(py::object exception, const std::vector<std::string>& causes) {
  if (py::object chain = cause_chain(causes); !chain.is_none()) {
    PyException_SetCause(exception.ptr(), chain.release().ptr());
  }
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

py::object build(std::string_view cls, const std::string& message, py::object kind,
                 const quellmark_dat::DatError* dat, const std::string& filename) {
  // FileError is constructed with two more arguments than the other classes, the errno and the
  // filename, and either may be None.
  if (cls == "FileError") {
    const std::optional<int> code = dat != nullptr ? dat->os_error() : std::nullopt;
    return error_class(cls)(py::str(message), kind,
                            code ? py::object(py::int_(*code)) : py::object(py::none()),
                            filename_of(dat, filename));
  }
  return error_class(cls)(py::str(message), kind);
}

} // namespace

void load_error_classes() {
  errors_module = new py::module_(py::module_::import("quellmark._errors"));
}

py::handle error_class(std::string_view name) {
  // The handle owns no reference. The class stays alive through the module, which errors_module
  // holds and does not release.
  return errors_module->attr(py::str(std::string(name)));
}

void raise_dat(const quellmark_dat::DatError& error, const std::string& filename) {
  const std::string_view cls = class_for(error);
  raise_built(build(cls, error.to_string(), py::str(std::string(kind_name(error.kind()))), &error,
                    filename),
              error.source_chain());
}

void raise_content(const quellmark_content::Error& error, const std::string& filename) {
  const quellmark_dat::DatError* dat = error.dat_error();
  std::string_view cls = "Error";
  py::object kind = py::none();
  // Running out of memory takes precedence over an underlying DatError; kind then stays None, as
  // it does when there is no DatError.
  if (error.is_out_of_memory()) {
    cls = "OutOfMemoryError";
  } else if (dat != nullptr) {
    cls = class_for(*dat);
    kind = py::str(std::string(kind_name(dat->kind())));
  }
  raise_built(build(cls, error.message(), kind, dat, filename), error.causes());
}

void raise_write(const quellmark_dat::XraWriteError& error) {
  using K = quellmark_dat::XraWriteErrorKind;
  std::string_view cls = "WriteError";
  if (error.kind == K::OutOfMemory || error.kind == K::ImageTooLarge) cls = "OutOfMemoryError";
  py::object exception = error_class(cls)(py::str(error.to_string()), py::none());
  // Set on the finished instance, as the constructor call takes only message and kind, and before
  // raise_built, which does not return.
  exception.attr("entry") = py::int_(error.entry);
  raise_built(std::move(exception), {});
}

void raise_plain(std::string_view name, const std::string& message) {
  raise_built(error_class(name)(py::str(message)), {});
}

} // namespace quellmark_py
