/*
 * Exposes a soul-emote catalog to Python and builds one from a raw chat pose table. Decoding
 * copies the caller's buffer, parses the copy without the GIL and moves the parsed table into a
 * RaduEmoteCatalog, which a shared Catalog object wraps. Lookups take a str token and search by
 * its UTF-8 bytes, while the listings walk the catalog by index; both turn what they find into
 * Python value records.
 */
#include "catalog.hpp"

#include "args.hpp"
#include "errors.hpp"
#include "values.hpp"

#include "quellmark_dat/bytes.hpp"
#include "quellmark_dat/file_type/chat_pose_table.hpp"

#include <memory>

namespace quellmark_py {

using quellmark_content::RaduEmoteCatalog;

namespace {

// The soul-emote catalog: immutable once built, so any number of threads
// may read it.
class Catalog {
public:
  explicit Catalog(RaduEmoteCatalog catalog) : catalog_(std::move(catalog)) {}

  const RaduEmoteCatalog& get() const { return catalog_; }

  // An absent emote becomes None, while one that is present but empty stays an empty str.
  static py::object optional_text(const std::optional<std::string_view>& value) {
    return value ? py::object(text(*value)) : py::none();
  }

  static py::object resolution(const quellmark_content::ResolvedRaduEmote& r) {
    return value_class("Resolution")(text(r.token), text(r.pose), optional_text(r.my_emote),
                                     optional_text(r.other_emote));
  }

private:
  RaduEmoteCatalog catalog_;
};

// A decoded chat pose table: its id and the catalog it makes.
struct ChatPoseTable {
  std::uint32_t id;
  // A counted Python reference, so the catalog can outlive this table while a caller still holds
  // it.
  py::object catalog;
};

// Only str is taken, unlike to_label, which also takes bytes. The text is copied by length, so an
// embedded NUL stays part of the token; a str with lone surrogates has no UTF-8 form and raises.
std::string token_bytes(py::handle token) {
  if (!PyUnicode_Check(token.ptr())) {
    throw py::type_error(std::string("token must be str, not ") + Py_TYPE(token.ptr())->tp_name);
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(token.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

py::object resolve(const Catalog& c, py::handle token) {
  const std::string wanted = token_bytes(token);
  const auto resolved = c.get().resolve(wanted);
  if (!resolved) raise_plain("NotFoundError", "unknown soul emote token: " + wanted);
  return Catalog::resolution(*resolved);
}

// Takes the Python object rather than the C++ one because each Token is handed its catalog, which
// token.resolve() needs. Each access builds a new tuple.
py::tuple tokens(py::object self) {
  const Catalog& c = self.cast<const Catalog&>();
  const auto& catalog = c.get();
  py::tuple out(catalog.token_count());
  for (std::size_t i = 0; i < catalog.token_count(); ++i) {
    const auto token = catalog.token(i);
    out[i] = value_class("Token")(text(token.token), text(token.pose), self);
  }
  return out;
}

py::tuple poses(const Catalog& c) {
  const auto& catalog = c.get();
  py::tuple out(catalog.pose_count());
  for (std::size_t i = 0; i < catalog.pose_count(); ++i) {
    const auto pose = catalog.pose(i);
    out[i] = value_class("Pose")(text(pose.pose), text(pose.my_emote), text(pose.other_emote));
  }
  return out;
}

py::tuple rows(const Catalog& c) {
  const auto& catalog = c.get();
  py::tuple out(catalog.token_count());
  // resolve_at works by position, so there is no search that could come back empty, unlike in
  // resolve().
  for (std::size_t i = 0; i < catalog.token_count(); ++i)
    out[i] = Catalog::resolution(catalog.resolve_at(i));
  return out;
}

} // namespace

// The shared_ptr matches the holder type Catalog is registered with, so Python shares ownership of
// this very object. register_catalog must have run first, or the cast fails.
py::object make_catalog(RaduEmoteCatalog catalog) {
  return py::cast(std::make_shared<Catalog>(std::move(catalog)));
}

void register_catalog(py::module_& m) {
  py::class_<Catalog, std::shared_ptr<Catalog>>(m, "Catalog", R"(The soul-emote catalog.

Tokens and poses, each in ascending byte order of its key. Immutable, so
safe to share between threads.)")
      .def_property_readonly("tokens", &tokens,
                             "Every Token in ascending byte order; token.resolve() resolves it.")
      .def_property_readonly("poses", &poses, "Every Pose in ascending byte order.")
      .def("rows", &rows,
           "The resolution of every token, in token order: the rows of `xra catalog --json`.")
      .def("resolve", &resolve, py::arg("token"),
           R"(The token's resolution, found by exact byte-wise lookup as `posecat --token` does.

Raises NotFoundError (a KeyError) for an unknown token.)")
      .def("__contains__",
           [](const Catalog& c, py::handle token) {
             // A token that is not a str raises TypeError here instead of giving False.
             return c.get().resolve(token_bytes(token)).has_value();
           })
      .def("__len__", [](const Catalog& c) { return c.get().token_count(); })
      .def("__repr__", [](const Catalog& c) {
        return "<quellmark.Catalog of " + std::to_string(c.get().token_count()) + " tokens and " +
               std::to_string(c.get().pose_count()) + " poses>";
      });

  py::class_<ChatPoseTable>(m, "ChatPoseTable", R"(A decoded chat pose table.

ChatPoseTable.decode(data) reads a table from any bytes-like object;
``id`` is the table's own id, ``catalog`` the Catalog it makes.)")
      .def_static(
          "decode",
          [](py::buffer data) {
            // The bytes are copied while the GIL is held, since the caller's buffer may be
            // writable and could change in another thread during the parse. PyBUF_SIMPLE asks for
            // one contiguous run of bytes, so an object that cannot give one raises.
            quellmark_dat::Bytes bytes;
            {
              Py_buffer view;
              if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) {
                throw py::error_already_set();
              }
              bytes = quellmark_dat::Bytes::copy_of(
                  {static_cast<const std::uint8_t*>(view.buf), static_cast<std::size_t>(view.len)});
              // Released before the allocation check, so that a failed copy does not leave the
              // caller's object with an open export.
              PyBuffer_Release(&view);
              if (!bytes.ok()) throw std::bad_alloc();
            }
            std::expected<quellmark_dat::ChatPoseTable, quellmark_dat::BinReadError> table;
            {
              py::gil_scoped_release unlocked;
              table = quellmark_dat::ChatPoseTable::read(std::move(bytes));
            }
            if (!table) raise_dat(quellmark_dat::DatError::bin_read(std::move(table.error())));
            // Read before the return statement moves the table into the catalog.
            const std::uint32_t id = table->id();
            return ChatPoseTable{id, make_catalog(RaduEmoteCatalog(std::move(*table)))};
          },
          py::arg("data"), R"(Decodes the chat pose table at the start of `data`.

Bytes after the table are ignored. A table that does not decode raises
FormatError (a ValueError) with the field it stopped at.)")
      .def_readonly("id", &ChatPoseTable::id, "The table's own id, as stored.")
      .def_readonly("catalog", &ChatPoseTable::catalog, "The Catalog the table makes.")
      .def_property_readonly("tokens",
                             [](const ChatPoseTable& t) { return t.catalog.attr("tokens"); })
      .def_property_readonly("poses",
                             [](const ChatPoseTable& t) { return t.catalog.attr("poses"); })
      .def("__repr__", [](const ChatPoseTable& t) {
        return "<quellmark.ChatPoseTable id=" + std::to_string(t.id) + " " +
               py::repr(t.catalog).cast<std::string>() + ">";
      });
}

} // namespace quellmark_py
