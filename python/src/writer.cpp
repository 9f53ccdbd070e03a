/*
 * Builds an archive from Python objects and puts it in place in one step. The binding first turns
 * every entry into a stream record plus a held buffer, with the GIL held, so bad arguments raise
 * before any file is created. It then releases the GIL and lets write_xra_archive pull contents
 * through HeldContents and push bytes through AtomicOutput into a temporary file, which is
 * committed only on success. Failures in that stretch are stored in locals and raised once the GIL
 * is back.
 */
#include "args.hpp"
#include "errors.hpp"
#include "values.hpp"

#include "quellmark_content/error.hpp"
#include "quellmark_dat/display_path.hpp"
#include "quellmark_dat/xra_writer.hpp"
#include "tool_common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace quellmark_py {

namespace {

// The caller's buffers, held for the write and released after it.
class Buffers {
public:
  Buffers() = default;
  // A copy would release the same views a second time.
  Buffers(const Buffers&) = delete;
  Buffers& operator=(const Buffers&) = delete;
  // Releasing a view needs the GIL, so a Buffers object must outlive any block that gives the GIL
  // up.
  ~Buffers() {
    for (Py_buffer& view : views_)
      PyBuffer_Release(&view);
  }

  void add(py::handle data) {
    Py_buffer view;
    // PyBUF_SIMPLE asks for one contiguous run of bytes. An object without a buffer, such as a
    // str, raises TypeError here; a bytearray cannot be resized while its view is held.
    if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    views_.push_back(view);
  }
  std::span<const std::uint8_t> at(std::size_t i) const {
    return {static_cast<const std::uint8_t*>(views_[i].buf),
            static_cast<std::size_t>(views_[i].len)};
  }

private:
  std::vector<Py_buffer> views_;
};

// Every entry's contents are at hand whole.
class HeldContents final : public quellmark_dat::XraContents {
public:
  explicit HeldContents(const Buffers& buffers) : buffers_(buffers) {}
  bool begin(std::size_t entry) override {
    // Contents are found by position alone, so `entry` has to be the index at which the entry was
    // gathered.
    current_ = buffers_.at(entry);
    served_ = 0;
    return true;
  }
  std::optional<std::span<const std::uint8_t>> whole() override { return current_; }
  std::ptrdiff_t read(std::span<std::uint8_t> into) override {
    // Serves the next part and returns 0 at the end: 10 bytes read 4 at a time give 4, 4, 2 and
    // then 0.
    const std::size_t n = std::min(into.size(), current_.size() - served_);
    std::memcpy(into.data(), current_.data() + served_, n);
    served_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

private:
  const Buffers& buffers_;
  std::span<const std::uint8_t> current_;
  std::size_t served_ = 0;
};

// The archive's bytes into the temporary file; the first failure is kept.
class AtomicOutput final : public quellmark_dat::XraArchiveOutput {
public:
  explicit AtomicOutput(tool_common::AtomicFile& file) : file_(file) {}
  bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    auto written =
        file_.write_at(offset, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    // The bool result cannot carry the reason, so it stays here for the caller to fetch after the
    // writer reports OutputFailed.
    if (!written) failure_ = written.error();
    return written.has_value();
  }
  const tool_common::AtomicFailure& failure() const { return failure_; }

private:
  tool_common::AtomicFile& file_;
  tool_common::AtomicFailure failure_;
};

// Strict on purpose of type: 0, 1 and None are refused. Since True is a single object, comparing
// pointers is enough afterwards.
bool to_bool(py::handle value, const char* what) {
  if (!PyBool_Check(value.ptr())) {
    throw py::type_error(std::string(what) + " must be a bool, not " +
                         Py_TYPE(value.ptr())->tp_name);
  }
  return value.ptr() == Py_True;
}

[[noreturn]] void raise_output(const std::filesystem::path& path,
                               const tool_common::AtomicFailure& failure) {
  raise_content(quellmark_content::Error::from_errno(failure.error)
                    .quoted(std::string(failure.step) + ": ")
                    .context("could not write " + quellmark_dat::display_path(path)),
                path.native());
}

// The file a path names once links are followed, and the mode to give it:
// a replaced file keeps its own.
std::pair<std::filesystem::path, mode_t> target_of(std::filesystem::path path) {
  // Following the link first makes the later rename replace the file it points to, not the link
  // itself. If resolving fails, the path is used as given.
  std::error_code error;
  if (std::filesystem::is_symlink(path, error)) {
    auto resolved = std::filesystem::weakly_canonical(path, error);
    if (!error) path = std::move(resolved);
  }
  struct stat st{};
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
  // becomes 0644. A missing or non-regular target gets the mode for new files.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return {path, st.st_mode & 07777};
  return {path, tool_common::new_file_mode()};
}

} // namespace

void register_writer(py::module_& m) {
  m.def(
      "write_archive",
      [](py::handle path, py::iterable entries, py::iterable namespaces) {
        const std::filesystem::path native = to_path(path);
        std::vector<quellmark_dat::XraStreamEntry> stream;
        quellmark_dat::XraWriteOptions options;
        // Declared outside the unlocked block below, so the views are released with the GIL held
        // and after the writer is done with them.
        Buffers buffers;
        for (py::handle ns : namespaces)
          options.namespaces.push_back(to_label(ns));
        for (py::handle item : entries) {
          quellmark_dat::XraStreamEntry entry;
          py::object data;
          py::object level = py::none();
          // A tuple sets only these three fields; the others keep the defaults of XraStreamEntry,
          // and the level stays None.
          if (PyTuple_Check(item.ptr())) {
            py::tuple t = py::reinterpret_borrow<py::tuple>(item);
            if (t.size() != 3) {
              throw py::type_error("an entry tuple is (namespace, file_id, data)");
            }
            entry.namespace_ = to_label(t[0]);
            entry.file_id = to_file_id(t[1]);
            data = t[2];
          } else {
            // Any object with these attributes will do, as no class is checked; a missing one
            // raises AttributeError.
            entry.namespace_ = to_label(item.attr("namespace"));
            entry.file_id = to_file_id(item.attr("file_id"));
            data = item.attr("data");
            entry.compress = to_bool(item.attr("compress"), "compress");
            entry.fallback = to_bool(item.attr("fallback"), "fallback");
            entry.type_id = to_file_id(item.attr("type_id"));
            level = item.attr("level");
          }
          if (!level.is_none()) {
            if (!entry.compress) {
              raise_plain("WriteError", "a zstd level is given for an entry stored uncompressed");
            }
            // bool is a subclass of int in Python, so without the first test True would pass as
            // level 1.
            if (PyBool_Check(level.ptr()) || !PyLong_Check(level.ptr())) {
              throw py::type_error("level must be an int");
            }
            int overflow = 0;
            const long value = PyLong_AsLongAndOverflow(level.ptr(), &overflow);
            // A level that does not fit becomes INT32_MIN, far below the lowest level zstd has, so
            // the check refuses it. A plain cast could turn 2**32 + 3 into a valid 3.
            const int clamped = overflow != 0 || value > INT32_MAX || value < INT32_MIN
                                    ? INT32_MIN
                                    : static_cast<int>(value);
            if (auto valid = quellmark_dat::check_compression_level(clamped); !valid) {
              raise_write(valid.error());
            }
            entry.level = clamped;
          }
          // Both lists grow together, one item per entry, so that index i means the same entry in
          // each.
          buffers.add(data);
          stream.push_back(std::move(entry));
        }

        const auto [target, mode] = target_of(native);
        // Starts out as success, so if the temporary file cannot be created only output_failed
        // tells of it.
        std::expected<void, quellmark_dat::XraWriteError> written;
        tool_common::AtomicFailure failure;
        bool output_failed = false;
        {
          // No Python call may be made or exception raised for Python in this block. The buffer
          // pointers stay good because their views are still held.
          py::gil_scoped_release unlocked;
          auto file = tool_common::AtomicFile::create(AT_FDCWD, target, mode);
          if (!file) {
            failure = file.error();
            output_failed = true;
          } else {
            HeldContents contents(buffers);
            AtomicOutput output(*file);
            written = quellmark_dat::write_xra_archive(stream, contents, output, options);
            // For this kind the system's reason lies in `output`; other kinds are complete in
            // `written`.
            if (!written &&
                written.error().kind == quellmark_dat::XraWriteErrorKind::OutputFailed) {
              failure = output.failure();
              output_failed = true;
            } else if (written) {
              if (auto done = file->commit(tool_common::AtomicFile::Replace::Any); !done) {
                failure = done.error();
                output_failed = true;
              }
            }
          }
        }
        // Tested first because after OutputFailed `written` holds an error too, and the stored
        // failure names the step and errno.
        if (output_failed) raise_output(target, failure);
        if (!written) raise_write(written.error());
      },
      py::arg("path"), py::arg("entries"), py::kw_only(), py::arg("namespaces") = py::tuple(),
      R"(Writes an archive of `entries` at `path`, as `xra pack` builds one.

Each entry is a NewEntry, or a (namespace, file_id, data) tuple for a
plain entry. Entries are sorted by key; a repeated key, a label the
format refuses, a level zstd does not have, or contents of 4 GiB or more
raise WriteError (a ValueError) and nothing is written. `namespaces`
declares labels the archive holds even without entries. The archive is
written under a temporary name beside `path` and renamed over it when
complete, so `path` holds either its old contents or the whole archive.)");
}

} // namespace quellmark_py
