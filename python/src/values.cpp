/*
 * Gives Python the two value classes of the bindings and keeps hold of the imported module where
 * the record classes live. register_values() must run before value_class(), which reads the module
 * pointer it sets. The methods of both classes work on the object's own fields and need no open
 * archive. Equality and hashing are written by hand here, so the fields they use have to stay in
 * step.
 */
#include "values.hpp"

#include "args.hpp"

#include "quellmark_dat/resource_source.hpp"

#include <fmt/format.h>

namespace quellmark_py {

namespace {

// Allocated once and not deleted, so no Python reference is dropped during static destruction,
// when the interpreter may already be gone.
py::module_* values_module = nullptr;

// Python's own repr adds the quotes and escapes, so an odd label still prints as a valid string
// literal.
std::string label_repr(const py::str& label) {
  return py::repr(label).cast<std::string>();
}

std::string key_text(const Key& key) {
  return quellmark_dat::key_text({key.namespace_, key.file_id});
}

// The id goes in twice, as text and as a number: 0x0E000007 gives "0x0E000007" and 234881031. The
// record's storage_id is left out.
py::dict entry_dict(const Entry& e) {
  const auto& r = e.record;
  py::dict d;
  d["namespace"] = e.label;
  d["file_id"] = fmt::format("0x{:08X}", r.file_id);
  d["file_id_value"] = r.file_id;
  d["type_id"] = r.type_id;
  d["offset"] = r.offset;
  d["size"] = r.size;
  d["stored_size"] = r.comp_size;
  d["flags"] = r.flags;
  d["compressed"] = r.compressed();
  d["fallback"] = r.fallback();
  return d;
}

} // namespace

// The view need not end in a null byte, hence the copy into a string. The result is a borrowed
// handle, valid as long as the module keeps that attribute.
py::handle value_class(std::string_view name) {
  return values_module->attr(py::str(std::string(name)));
}

void register_values(py::module_& m) {
  values_module = new py::module_(py::module_::import("quellmark._values"));

  py::class_<Key>(m, "Key", R"(A resource key: a namespace label and a 32-bit file id.

str() gives the key as the tools print it, e.g. "zuz/portal:0x0E000007".
Keys compare, order and hash by (namespace, file_id).)")
      .def(py::init([](py::handle ns, py::handle id) { return Key{to_label(ns), to_file_id(id)}; }),
           py::arg("namespace"), py::arg("file_id"))
      .def_property_readonly(
          "namespace", [](const Key& k) { return text(k.namespace_); }, "The namespace label.")
      .def_readonly("file_id", &Key::file_id, "The file id within the namespace.")
      .def("__str__", [](const Key& k) { return text(key_text(k)); })
      .def("__repr__",
           [](const Key& k) {
             // For example Key('zuz/portal', 0x0E000007), the id padded to eight hex digits.
             return fmt::format("Key({}, 0x{:08X})", label_repr(text(k.namespace_)), k.file_id);
           })
      .def("__eq__",
           [](const Key& a, py::object b) {
             // NotImplemented lets Python try the other operand and then fall back to identity, so
             // comparing a Key with a string gives False instead of raising.
             if (!py::isinstance<Key>(b))
               return py::object(py::reinterpret_borrow<py::object>(Py_NotImplemented));
             const Key& k = b.cast<const Key&>();
             return py::object(py::bool_(a.namespace_ == k.namespace_ && a.file_id == k.file_id));
           })
      .def("__lt__",
           [](const Key& a, const Key& b) {
             // The label decides first and the id only breaks ties: ("a", 9) sorts before ("b",
             // 1).
             return std::tie(a.namespace_, a.file_id) < std::tie(b.namespace_, b.file_id);
           })
      .def(
          "__hash__",
          [](const Key& k) { return py::hash(py::make_tuple(py::bytes(k.namespace_), k.file_id)); })
      .def("__iter__",
           [](const Key& k) { return py::iter(py::make_tuple(text(k.namespace_), k.file_id)); });

  py::class_<Entry>(m, "Entry", R"(One entry of an archive's index, as stored.

A value: it stays valid after its iterator moves on and after its archive
is closed. to_dict() gives the fields of `xra ls --json`.)")
      .def_property_readonly(
          "namespace", [](const Entry& e) { return e.label; }, "The namespace label.")
      .def_property_readonly(
          "file_id", [](const Entry& e) { return e.record.file_id; }, "The file id.")
      .def_property_readonly(
          "key", [](const Entry& e) { return Key{e.label.cast<std::string>(), e.record.file_id}; },
          "The entry's key.")
      .def_property_readonly(
          "type_id", [](const Entry& e) { return e.record.type_id; }, "Carried, not used.")
      .def_property_readonly(
          "offset", [](const Entry& e) { return e.record.offset; },
          "File offset of the stored bytes.")
      .def_property_readonly(
          "size", [](const Entry& e) { return e.record.size; }, "Length of the contents.")
      .def_property_readonly(
          "stored_size", [](const Entry& e) { return e.record.comp_size; },
          "Number of bytes stored.")
      .def_property_readonly(
          "flags", [](const Entry& e) { return e.record.flags; }, "The flags byte.")
      .def_property_readonly(
          "compressed", [](const Entry& e) { return e.record.compressed(); },
          "Whether the stored bytes are zstd data.")
      .def_property_readonly(
          "fallback", [](const Entry& e) { return e.record.fallback(); },
          "Whether lookups report the entry as a fallback.")
      .def("to_dict", &entry_dict, "The fields as `xra ls --json` lists the entry.")
      .def("__repr__",
           [](const Entry& e) {
             const auto& r = e.record;
             return fmt::format("Entry({}, 0x{:08X}, size={}, stored_size={}, offset={}, "
                                "flags=0x{:02X}, type_id={})",
                                label_repr(e.label), r.file_id, r.size, r.comp_size, r.offset,
                                r.flags, r.type_id);
           })
      .def("__eq__",
           [](const Entry& a, py::object b) {
             if (!py::isinstance<Entry>(b)) {
               return py::object(py::reinterpret_borrow<py::object>(Py_NotImplemented));
             }
             const Entry& o = b.cast<const Entry&>();
             // The records are compared first, so the Python string comparison runs only when they
             // match.
             return py::object(py::bool_(a.record == o.record && a.label.equal(o.label)));
           })
      .def("__hash__", [](const Entry& e) {
        // Equal entries must hash alike, so a field may stand in this tuple only if the record's
        // == compares it too. storage_id takes part although neither to_dict() nor the repr shows
        // it.
        const auto& r = e.record;
        return py::hash(py::make_tuple(e.label, r.file_id, r.type_id, r.offset, r.size, r.comp_size,
                                       r.flags, r.storage_id));
      });
}

} // namespace quellmark_py
