/*
 * Binds the archive reader to Python: opening, lookup, iteration, and contents as bytes or as a
 * memoryview. Python arguments are converted while the GIL is held, the reader then works with it
 * released, and results or errors become Python objects once it is held again. An Archive owns the
 * reader through a shared pointer that close() empties, and asking for the reader afterwards
 * raises ClosedError. Compressed and stored entries take different paths to bytes, while views
 * keep the buffer they were read into.
 */
#include "archive.hpp"

#include "args.hpp"
#include "errors.hpp"
#include "values.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quellmark_py {

using quellmark_dat::XraEntry;
using quellmark_dat::XraReader;

namespace {

// An opened archive. Closing drops the reader; a read already under way
// holds its own reference, so it finishes on the open file.
class Archive {
public:
  // The labels are made into Python strings once, in span order, so labels_[i] belongs to
  // namespace_spans()[i]. This creates Python objects and so needs the GIL.
  Archive(std::shared_ptr<const XraReader> reader, std::string native)
      : reader_(std::move(reader)), native_(std::move(native)) {
    for (const auto& span : reader_->namespace_spans())
      labels_.push_back(text(span.namespace_.as_str()));
  }

  // The gate for uses that need an open archive. It returns a reference to the member, which
  // close() empties, so code that releases the GIL has to copy the pointer first.
  const std::shared_ptr<const XraReader>& reader() const {
    if (!reader_) raise_plain("ClosedError", "the archive is closed");
    return reader_;
  }
  void close() { reader_.reset(); }
  bool closed() const { return !reader_; }
  const std::string& native() const { return native_; }
  const std::vector<py::str>& labels() const { return labels_; }

  XraEntry find(const std::string& label, std::uint32_t file_id) const {
    // A copy, not a reference: another thread may call close() while the GIL is released, and the
    // reader must outlive the lookup.
    auto held = reader();
    std::expected<XraEntry, quellmark_dat::DatError> found;
    {
      py::gil_scoped_release unlocked;
      found = held->find_entry_in_namespace(label, file_id);
    }
    // Done after the GIL is back, since raising a Python exception needs it.
    return take(std::move(found));
  }

  Entry entry(py::handle ns, py::handle id) const {
    const std::string label = to_label(ns);
    const XraEntry record = find(label, to_file_id(id));
    return Entry{text(label), record};
  }

  // The entry a read names: an Entry, or a namespace and a file id.
  XraEntry named(py::handle first, py::handle second) const {
    // An Entry already carries its record, so no lookup is made. Given together with a file id it
    // is not treated as an Entry, and goes through the label conversion below.
    if (py::isinstance<Entry>(first) && second.is_none()) return first.cast<const Entry&>().record;
    if (second.is_none()) throw py::type_error("expected an Entry, or a namespace and a file id");
    return find(to_label(first), to_file_id(second));
  }

private:
  std::shared_ptr<const XraReader> reader_;
  // Kept apart from the reader so that the path and the repr still work after close().
  std::string native_;
  std::vector<py::str> labels_;
};

// The entries in stored order, read a block of records at a time.
class EntryIterator {
public:
  // Holding the Python object keeps the archive alive for as long as the iterator exists, even if
  // the caller drops its own reference.
  explicit EntryIterator(py::object archive) : archive_(std::move(archive)) {}

  // Hands out records from block_ and refills it when used up. A block never crosses from one
  // namespace span into the next, so one label_ serves all its records.
  Entry next() {
    // The GIL is released below while block_ is being filled, so another thread could enter next()
    // on the same iterator; busy_ is tied to a guard that lasts for the whole step.
    const Stepping stepping(busy_);
    const Archive& a = archive_.cast<const Archive&>();
    // Both are 0 at first, so the first call fills the block too.
    while (at_ == block_.size()) {
      const auto& spans = a.reader()->namespace_spans();
      // Moves past finished spans and also past empty ones, where done_ and entry_count are both
      // 0. The count below is therefore at least 1.
      while (span_ < spans.size() && done_ == spans[span_].entry_count) {
        ++span_;
        done_ = 0;
      }
      // span_ stays at the end, so further calls stop again.
      if (span_ == spans.size()) throw py::stop_iteration();
      const auto& span = spans[span_];
      // A span of 10000 entries is read as 4096, 4096 and then 1808 records.
      const std::uint32_t count = std::min<std::uint32_t>(kBlock, span.entry_count - done_);
      block_.resize(count);
      at_ = 0;
      // An own reference keeps the reader, and the span inside it, alive through the unlocked
      // read.
      auto reader = a.reader();
      std::expected<void, quellmark_dat::DatError> read;
      {
        py::gil_scoped_release unlocked;
        read = reader->read_entries(span.start_index + done_, block_);
      }
      if (!read) {
        // With at_ at 0, an empty block makes the next call refill instead of handing out unread
        // records. done_ has not moved, so the same records are tried again.
        block_.clear();
        raise_dat(read.error());
      }
      done_ += count;
      label_ = a.labels()[span_];
    }
    return Entry{label_, block_[at_++]};
  }

private:
  static constexpr std::uint32_t kBlock = 4096;
  py::object archive_;
  std::size_t span_ = 0;
  std::uint32_t done_ = 0; // records of the span read
  std::vector<XraEntry> block_;
  std::size_t at_ = 0;
  py::str label_;
  bool busy_ = false;
};

// Gives empty contents a valid address to export instead of a possible null pointer.
const std::uint8_t kNoBytes = 0;

// A new bytes object of `size` bytes, contents unset. A large one is
// advised for 2 MiB pages before it is written: it is filled once, and a
// fault per 4 KiB page would cost more than the filling.
py::bytes new_bytes(std::size_t size) {
  // A null source leaves the contents uninitialised, so the caller must fill them before Python
  // code can see the object.
  PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (out == nullptr) throw py::error_already_set();
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  // From 4 MiB on, at least one whole aligned 2 MiB page fits wherever the data starts. The start
  // is rounded up and the end down: 5 MiB of data starting at 1 MiB gives the range from 2 to 6
  // MiB.
  if (size >= 2 * kHuge) {
    const auto at = reinterpret_cast<std::uintptr_t>(PyBytes_AS_STRING(out));
    const std::uintptr_t first = (at + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (at + size) & ~(kHuge - 1);
    // The call's result is ignored, as a refused hint costs only speed.
    if (last > first) {
      ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
  }
  return py::reinterpret_steal<py::bytes>(out);
}

// Writing through this pointer is allowed only while the bytes object is new and not yet shared,
// as Python treats bytes as immutable.
std::uint8_t* bytes_data(const py::bytes& bytes) {
  return reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes.ptr()));
}

} // namespace

py::bytes read_contents(const std::shared_ptr<const XraReader>& reader, const XraEntry& entry) {
  if (!entry.compressed()) {
    // Straight into the bytes object: the stored bytes are the contents.
    if (auto fits = reader->check_stored_range(entry); !fits) raise_dat(fits.error());
    py::bytes result = new_bytes(entry.comp_size);
    // Fetched while the GIL is held; the unlocked part below then touches only raw memory.
    std::uint8_t* into = bytes_data(result);
    std::expected<void, quellmark_dat::DatError> read;
    {
      py::gil_scoped_release unlocked;
      read = reader->read_at({into, entry.comp_size}, entry.offset);
    }
    if (!read) raise_dat(read.error());
    return result;
  }
  // Decompression produces its own buffer, which is then copied into a bytes object of the size it
  // turned out to have.
  std::expected<quellmark_dat::Bytes, quellmark_dat::DatError> data;
  {
    py::gil_scoped_release unlocked;
    data = reader->read_entry_data(entry);
  }
  if (!data) raise_dat(data.error());
  py::bytes result = new_bytes(data->size());
  std::uint8_t* into = bytes_data(result);
  {
    py::gil_scoped_release unlocked;
    // The test avoids passing memcpy a null pointer, which is undefined even for a length of 0.
    // The copy may run unlocked because no other code has seen result yet.
    if (!data->empty()) std::memcpy(into, data->data(), data->size());
    *data = quellmark_dat::Bytes(); // unmapped without the GIL too
  }
  return result;
}

// The memoryview refers to an EntryBuffer, which owns the data read and also holds owner, so both
// live until the last view is gone.
py::object view_contents(const std::shared_ptr<const XraReader>& reader, const XraEntry& entry,
                         py::object owner) {
  std::expected<quellmark_dat::Bytes, quellmark_dat::DatError> data;
  {
    py::gil_scoped_release unlocked;
    data = reader->read_entry_data(entry);
  }
  if (!data) raise_dat(data.error());
  py::object buffer = py::cast(EntryBuffer{std::move(*data), std::move(owner)});
  return py::reinterpret_steal<py::object>(PyMemoryView_FromObject(buffer.ptr()));
}

void register_archive(py::module_& m) {
  py::class_<EntryBuffer>(m, "EntryBuffer", py::buffer_protocol(),
                          "Contents read from an archive, shared through memoryview.")
      .def_buffer([](EntryBuffer& b) {
        const std::uint8_t* data = b.bytes.empty() ? &kNoBytes : b.bytes.data();
        // The const_cast only satisfies the parameter type: the final true marks the buffer
        // read-only, so Python refuses writes through the view.
        return py::buffer_info(const_cast<std::uint8_t*>(data), 1,
                               py::format_descriptor<std::uint8_t>::format(), 1,
                               {static_cast<py::ssize_t>(b.bytes.size())}, {1}, true);
      });

  py::class_<EntryIterator>(m, "EntryIterator", "The entries of an archive, in stored order.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &EntryIterator::next);

  py::class_<Archive, std::shared_ptr<Archive>>(m, "Archive", R"(An opened, validated XRA archive.

Made by open_archive(). Iterating gives every Entry in stored order
(namespace by namespace, ids ascending); len() is the number of entries.
Usable as a context manager: leaving the block closes it, and any later
use raises ClosedError. Safe to share between threads for reading: reads
release the GIL and use positional reads of their own.)")
      .def_property_readonly(
          "path", [](const Archive& a) { return path_text(a.native()); },
          "The archive's path, as opened.")
      .def_property_readonly(
          "namespaces",
          [](const Archive& a) {
            // Called only for its check, as labels_ outlives the reader and would otherwise still
            // be served after close().
            a.reader();
            py::tuple out(a.labels().size());
            for (std::size_t i = 0; i < a.labels().size(); ++i)
              out[i] = a.labels()[i];
            return out;
          },
          "The namespace labels in stored (ascending) order.")
      .def_property_readonly("closed", &Archive::closed, "Whether close() was called.")
      .def("__len__", [](const Archive& a) { return a.reader()->header().entry_count; })
      .def(
          "__iter__",
          [](py::object self) {
            // Makes iter() on a closed archive raise at once, not at the first step.
            self.cast<const Archive&>().reader();
            return EntryIterator(self);
          },
          "Every entry in stored order.")
      .def("entry", &Archive::entry, py::arg("namespace"), py::arg("file_id"),
           "The entry of the key; NotFoundError (a KeyError) when there is none.")
      .def(
          "__contains__",
          [](const Archive& a, py::handle key) {
            // The key may be any iterable that converts to a tuple, so a list of two works as
            // well.
            py::tuple pair = py::tuple(py::reinterpret_borrow<py::object>(key));
            if (pair.size() != 2) throw py::type_error("expected a (namespace, file_id) pair");
            const std::string label = to_label(pair[0]);
            auto reader = a.reader();
            const std::uint32_t id = to_file_id(pair[1]);
            std::expected<XraEntry, quellmark_dat::DatError> found;
            {
              py::gil_scoped_release unlocked;
              found = reader->find_entry_in_namespace(label, id);
            }
            if (found) return true;
            // Only a missing key means False; a read or format error is raised, as it says nothing
            // about whether the key exists.
            if (found.error().kind() == quellmark_dat::DatErrorKind::NotFound) return false;
            raise_dat(found.error());
          },
          "Whether the archive holds the key (namespace, file_id).")
      .def(
          "read",
          [](const Archive& a, py::handle first, py::handle second) {
            const XraEntry entry = a.named(first, second);
            return read_contents(a.reader(), entry);
          },
          py::arg("namespace"), py::arg("file_id") = py::none(),
          R"(The contents of an entry as bytes, decompressed when stored compressed.

Takes an Entry, or a namespace and a file id.)")
      .def(
          "view",
          [](py::object self, py::handle first, py::handle second) {
            // self is taken as a Python object so that it can be passed on as the owner of the
            // view.
            const Archive& a = self.cast<const Archive&>();
            const XraEntry entry = a.named(first, second);
            return view_contents(a.reader(), entry, self);
          },
          py::arg("namespace"), py::arg("file_id") = py::none(),
          R"(The contents of an entry as a read-only memoryview, without a copy.

The view keeps the archive's data alive by itself, even after close().)")
      .def("close", &Archive::close, "Closes the archive; later uses raise ClosedError.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Archive& a, py::args) { a.close(); })
      .def("__repr__", [](const Archive& a) {
        return "<quellmark.Archive " + py::repr(path_text(a.native())).cast<std::string>() +
               (a.closed() ? " closed>" : ">");
      });

  m.def(
      "open_archive",
      [](py::handle path) {
        const std::filesystem::path native = to_path(path);
        // The lambda limits the unlocked stretch to opening and validating; the GIL is back before
        // the result is examined.
        auto opened = [&] {
          py::gil_scoped_release unlocked;
          return XraReader::open(native);
        }();
        // The path is passed along so that the raised error can name the file.
        if (!opened) raise_dat(opened.error(), native.native());
        return std::make_shared<Archive>(std::make_shared<const XraReader>(std::move(*opened)),
                                         native.native());
      },
      py::arg("path"), R"(Opens and validates the XRA archive at `path`.

A file that is not a valid archive raises FormatError (a ValueError); one
that cannot be opened or read, FileError (an OSError with errno and
filename). Returns an Archive, usable as a context manager.)");
}

} // namespace quellmark_py
