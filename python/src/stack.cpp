/*
 * Binds a mounted stack of archives to Python: lookups by key, reads, and two iterators over what
 * the stack serves and where its archives overlap. mount() opens the repository and wraps it in a
 * Stack, whose methods convert their arguments, take their own reference to the repository,
 * release the GIL for the library call and convert the result once the GIL is back. Archives are
 * identified by their index in mount order, which the repository's sources and the stored display
 * names share. After close(), whatever needs the repository raises ClosedError.
 */
#include "archive.hpp"
#include "args.hpp"
#include "catalog.hpp"
#include "errors.hpp"
#include "values.hpp"

#include "quellmark_content/conflict_scan.hpp"
#include "quellmark_content/repository.hpp"
#include "quellmark_content/resolved_view.hpp"
#include "quellmark_dat/display_path.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace quellmark_py {

using quellmark_content::ContentRepository;
using quellmark_dat::XraEntry;

namespace {

// A mounted stack of archives. Closing drops the mount; a read already
// under way holds its own reference.
class Stack {
public:
  // The display names are converted once and kept in source order, so shown_[i] names
  // sources()[i]. They do not depend on repository_ afterwards and remain available when the stack
  // is closed.
  explicit Stack(std::shared_ptr<const ContentRepository> repository)
      : repository_(std::move(repository)) {
    for (const auto& source : repository_->sources())
      shown_.push_back(text(source.shown()));
  }

  // Returns a reference to the member, which close() empties. A caller that releases the GIL must
  // copy the pointer first, or a close() in another thread could drop the repository during the
  // call.
  const std::shared_ptr<const ContentRepository>& repository() const {
    if (!repository_) raise_plain("ClosedError", "the stack is closed");
    return repository_;
  }
  void close() { repository_.reset(); }
  bool closed() const { return !repository_; }
  const std::vector<py::str>& shown() const { return shown_; }

  quellmark_dat::Serving serving(const std::string& label, std::uint32_t file_id,
                                 quellmark_dat::HolderScope scope) const {
    // auto makes a copy here, not a reference, and that copy keeps the repository alive while the
    // GIL is released.
    auto repository = this->repository();
    std::expected<quellmark_dat::Serving, quellmark_content::Error> serving;
    {
      py::gil_scoped_release unlocked;
      serving = repository->serving({label, file_id}, scope);
    }
    // Unwrapped only after the GIL is held again, because a failure creates Python objects.
    return take(std::move(serving));
  }

  py::object holder(std::size_t source, const XraEntry& e, bool serves) const {
    return value_class("Holder")(shown_[source], e.size, e.compressed(), e.fallback(), serves);
  }

  // Asks for all holders of the key, then looks the entry up again in each holder's archive to get
  // its size and flags. If sources 0 and 2 hold the key and 2 serves it, the holders are marked
  // False and True and served_by is shown_[2]. A key that nothing serves gives None for served_by
  // and reason rather than an exception.
  py::object which(py::handle ns, py::handle id) const {
    const std::string label = to_label(ns);
    const std::uint32_t file_id = to_file_id(id);
    auto serving = this->serving(label, file_id, quellmark_dat::HolderScope::All);
    // Raises ClosedError if the stack was closed during the lookup above. repository_ is set only
    // in the constructor, so otherwise this is the same repository and the source indexes in
    // `serving` still fit it.
    auto repository = this->repository();
    const std::string key = quellmark_dat::key_text({label, file_id});
    py::list holders;
    for (const auto& holding : serving.holders) {
      const auto& reader = repository->sources()[holding.source].reader();
      std::expected<XraEntry, quellmark_dat::DatError> entry;
      {
        py::gil_scoped_release unlocked;
        entry = reader->find_entry_in_namespace(label, file_id);
      }
      if (!entry) {
        // One failed lookup ends the whole call; the added context names the key and the archive
        // it failed in.
        raise_content(quellmark_content::Error::from_dat(entry.error())
                          .context("failed to look up " + key + " in XRA archive " +
                                   repository->sources()[holding.source].shown()));
      }
      // `served` is an optional source index. When it is empty the comparison is false, so no
      // holder is marked as serving.
      holders.append(holder(holding.source, *entry, serving.served == holding.source));
    }
    py::list unread;
    // Archives reported as unread are listed by name instead of failing the call.
    for (const auto& failure : serving.unread)
      unread.append(shown_[failure.source]);
    py::object served_by = serving.served ? py::object(shown_[*serving.served]) : py::none();
    py::object reason =
        serving.served ? py::object(py::str(std::string(describe(serving.reason)))) : py::none();
    return value_class("Which")(Key{label, file_id}, served_by, reason, py::tuple(holders),
                                py::tuple(unread));
  }

  py::bytes read(py::handle ns, py::handle id) const {
    const std::string label = to_label(ns);
    const std::uint32_t file_id = to_file_id(id);
    // Only the serving archive matters here, so the scope is UpToServed, where which() needs All.
    auto serving = this->serving(label, file_id, quellmark_dat::HolderScope::UpToServed);
    // Unlike which(), a key that nothing serves is an error here.
    if (!serving.served) raise_dat(quellmark_dat::DatError::not_found(file_id));
    auto repository = this->repository();
    const auto& reader = repository->sources()[*serving.served].reader();
    std::expected<XraEntry, quellmark_dat::DatError> entry;
    {
      py::gil_scoped_release unlocked;
      entry = reader->find_entry_in_namespace(label, file_id);
    }
    // The local `repository` is held until this returns, so a close() in another thread does not
    // take the archive away during the read.
    return read_contents(reader, take(std::move(entry)));
  }

private:
  std::shared_ptr<const ContentRepository> repository_;
  std::vector<py::str> shown_;
};

// The label of a namespace span as str, made once per run of entries.
class LabelCache {
public:
  // Compares the pointer first, which settles a run of entries from one span cheaply. When the
  // pointer changes, the bytes decide: moving to another archive's span with the same label keeps
  // the str, and only a different label makes a new one. last_ is dereferenced at that point, so
  // the previous span must still exist then.
  const py::str& operator()(const quellmark_dat::ResourceNamespace* ns) {
    if (ns != last_) {
      // Spans of different archives with one label give equal strings.
      if (last_ == nullptr || ns->bytes() != last_->bytes()) label_ = text(ns->as_str());
      last_ = ns;
    }
    return label_;
  }

private:
  const quellmark_dat::ResourceNamespace* last_ = nullptr;
  py::str label_;
};

// What a stack serves, key by key, with the archive serving each.
class ServedIterator {
public:
  // Holds the Python object, so the Stack lives at least as long as the iterator. Starting on a
  // closed stack raises ClosedError through repository().
  explicit ServedIterator(py::object stack) : stack_(std::move(stack)) {
    const Stack& s = stack_.cast<const Stack&>();
    view_ = std::make_unique<quellmark_content::ResolvedView>(
        quellmark_content::view_sources(*s.repository()));
    // The order matters: next() uses index 0 for FirstRegularCopy and index 1 for anything else.
    // Making the strings here saves building one for each entry.
    for (auto reason : {quellmark_dat::ServingReason::FirstRegularCopy,
                        quellmark_dat::ServingReason::FirstFallbackCopy})
      reasons_.push_back(py::str(std::string(describe(reason))));
  }

  py::object next() {
    const Stepping stepping(busy_);
    const Stack& s = stack_.cast<const Stack&>();
    // Called only for its check: it raises ClosedError if the stack was closed since the last
    // step.
    s.repository();
    std::expected<const quellmark_content::ServedEntry*, quellmark_content::Error> served;
    {
      py::gil_scoped_release unlocked;
      served = view_->advance();
    }
    // The entry is only pointed to, so it is read while `stepping` still blocks another thread
    // from advancing the view. A null pointer marks the end, not a failure; failures are raised by
    // take().
    const quellmark_content::ServedEntry* e = take(std::move(served));
    if (e == nullptr) throw py::stop_iteration();
    const std::size_t reason = e->reason == quellmark_dat::ServingReason::FirstRegularCopy ? 0 : 1;
    return value_class("Served")(Entry{labels_(e->namespace_), e->entry}, e->source,
                                 s.shown()[e->source], reasons_[reason]);
  }

private:
  // Declared before view_ and so destroyed after it: the stack reference is dropped only once the
  // view is gone.
  py::object stack_;
  std::unique_ptr<quellmark_content::ResolvedView> view_;
  LabelCache labels_;
  std::vector<py::str> reasons_;
  bool busy_ = false;
};

// The keys more than one archive of a stack holds, in key order.
class ConflictIterator {
public:
  explicit ConflictIterator(py::object stack) : stack_(std::move(stack)) {
    const Stack& s = stack_.cast<const Stack&>();
    scan_ = std::make_unique<quellmark_content::ConflictScan>(
        quellmark_content::view_sources(*s.repository()));
  }

  py::object next() {
    const Stepping stepping(busy_);
    const Stack& s = stack_.cast<const Stack&>();
    s.repository();
    std::expected<bool, quellmark_content::Error> more;
    {
      py::gil_scoped_release unlocked;
      // conflict_ is a member that the scan fills anew, so the busy flag also keeps a second
      // thread from overwriting it while the code below reads it.
      more = scan_->next(conflict_);
    }
    if (!take(std::move(more))) throw py::stop_iteration();
    const auto& c = conflict_;
    py::tuple holders(c.copies.size());
    // c.served is an index into copies, not a source index as Serving::served is in which(). With
    // copies from sources 1 and 4 and served equal to 1, holders[1] is marked as serving and the
    // archive named is shown()[4].
    for (std::size_t i = 0; i < c.copies.size(); ++i) {
      const auto& copy = c.copies[i];
      const XraEntry& e = *copy.entry;
      holders[i] = value_class("Holder")(s.shown()[copy.source], e.size, e.compressed(),
                                         e.fallback(), i == c.served);
    }
    return value_class("Conflict")(Key{std::string(c.namespace_->as_str()), c.file_id},
                                   s.shown()[c.copies[c.served].source],
                                   py::str(std::string(describe(c.reason))), holders);
  }

private:
  py::object stack_;
  std::unique_ptr<quellmark_content::ConflictScan> scan_;
  quellmark_content::Conflict conflict_;
  bool busy_ = false;
};

} // namespace

void register_stack(py::module_& m) {
  // No constructor is exposed, so Python code gets one only by iterating a Stack. Each iter() on a
  // Stack makes a new iterator with its own position, while iter() on the iterator returns itself.
  py::class_<ServedIterator>(m, "ServedIterator", "What a stack serves, key by key.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &ServedIterator::next);
  py::class_<ConflictIterator>(m, "ConflictIterator",
                               "The keys more than one archive of a stack holds.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &ConflictIterator::next);

  py::class_<Stack, std::shared_ptr<Stack>>(m, "Stack", R"(Archives mounted as one ordered stack.

Made by mount(). Iterating gives a Served record for every key the stack
serves, in key order (namespace bytes, then file id). Usable as a context
manager: leaving the block closes it. Safe to share between threads for
reading.)")
      .def_property_readonly(
          "sources",
          [](const Stack& s) {
            auto repository = s.repository();
            py::list out;
            for (const auto& source : repository->sources()) {
              py::list labels;
              for (const auto& label : source.namespace_labels())
                labels.append(text(label));
              // The path is decoded with the filesystem encoding, so Python can open it again; the
              // display name is decoded as UTF-8 and is meant for messages.
              out.append(value_class("Source")(path_text(source.native_path()),
                                               text(source.shown()), py::tuple(labels)));
            }
            return py::tuple(out);
          },
          "The mounted archives in mount order (the first is consulted first).")
      .def_property_readonly(
          "skipped",
          [](const Stack& s) {
            auto repository = s.repository();
            py::list out;
            for (const auto& skipped : repository->skipped()) {
              out.append(value_class("Skipped")(text(quellmark_dat::display_path(skipped.path)),
                                                text(skipped.reason())));
            }
            return py::tuple(out);
          },
          "The archives of a mounted directory that were not mounted, and why.")
      .def_property_readonly(
          "source_label",
          [](const Stack& s) -> py::object {
            const auto& label = s.repository()->source_label();
            return label ? py::object(text(*label)) : py::none();
          },
          "Where the content came from, as shown in messages (the \"source\" of --json).")
      .def_property_readonly("closed", &Stack::closed, "Whether close() was called.")
      .def("which", &Stack::which, py::arg("namespace"), py::arg("file_id"),
           R"(Which archives hold the key and which serves it, as `xra which`.

Returns a Which record; its to_dict() has the fields of `xra which --json`.)")
      .def("read", &Stack::read, py::arg("namespace"), py::arg("file_id"),
           "The contents the stack serves for the key, as bytes.")
      .def(
          "__iter__", [](py::object self) { return ServedIterator(self); },
          "Every key the stack serves, in key order.")
      .def(
          "conflicts", [](py::object self) { return ConflictIterator(self); },
          R"(The keys more than one archive holds, in key order, as Conflict records.

Each record's to_dict() is one conflict of `xra conflicts --json`.)")
      .def(
          "catalog",
          [](const Stack& s) {
            auto repository = s.repository();
            std::expected<quellmark_content::RaduEmoteCatalog, quellmark_content::Error> catalog;
            {
              py::gil_scoped_release unlocked;
              // The local `repository` keeps the archives open for this read even if another
              // thread closes the stack meanwhile.
              catalog = repository->read_radu_emote_catalog();
            }
            return make_catalog(take(std::move(catalog)));
          },
          "Reads the chat pose table through the stack and returns its Catalog.")
      .def("close", &Stack::close, "Closes the stack; later uses raise ClosedError.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Stack& s, py::args) { s.close(); })
      .def("__repr__", [](const Stack& s) {
        // Uses only the stored names and the closed flag, so a closed stack can still be printed,
        // for example as "<quellmark.Stack of 1 archive closed>".
        return std::string("<quellmark.Stack of ") + std::to_string(s.shown().size()) +
               (s.shown().size() == 1 ? " archive" : " archives") + (s.closed() ? " closed>" : ">");
      });

  m.def(
      "mount",
      [](py::handle path) {
        // Converted before the GIL is released, since to_path calls into Python and may raise.
        const std::filesystem::path native = to_path(path);
        std::expected<ContentRepository, quellmark_content::Error> mounted;
        {
          py::gil_scoped_release unlocked;
          mounted = ContentRepository::mount(native);
        }
        // The repository is moved into shared ownership as const, so a running call can hold its
        // own reference beyond close().
        auto repository = std::make_shared<const ContentRepository>(take(std::move(mounted)));
        return std::make_shared<Stack>(std::move(repository));
      },
      py::arg("path"), R"(Mounts `path` as posecat does: every "xra" archive directly inside a
directory, in mount order, or the one archive a path names (the path
itself when its extension is "xra", else the path with that extension).
Archives of a directory that do not open are listed in Stack.skipped.)");
}

} // namespace quellmark_py
