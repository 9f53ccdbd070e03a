#include "archive/archive_commands.hpp"

#include "archive/extract_names.hpp"
#include "archive/manifest_format.hpp"
#include "base/file_io.hpp"
#include "base/text.hpp"
#include "tool_common/atomic_file.hpp"
#include "tool_common/entry_text.hpp"
#include "tool_common/fd.hpp"
#include "tool_common/json_writer.hpp"
#include "tool_common/write_all.hpp"

#include "quellmark_dat/display_path.hpp"
#include "quellmark_dat/io_error.hpp"
#include "quellmark_dat/resource_source.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <span>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::NamespaceSpan;
using quellmark_dat::XraEntry;
using quellmark_dat::XraReader;

namespace {

using tool_common::Fd;

// The extraction directory, with everything below it reached through
// directory descriptors and never through a symbolic link.
class Destination {
public:
  static std::expected<Destination, Error> open(const std::filesystem::path& dir, bool force) {
    // The directory itself is the user's choice, links and all.
    const bool created = ::mkdir(dir.c_str(), 0777) == 0;
    if (!created && errno != EEXIST) {
      return std::unexpected(Error::from_errno(errno).context(
          fmt::format("could not create directory {}", quellmark_dat::display_path(dir))));
    }
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
      const int code = errno;
      if (created) (void)::rmdir(dir.c_str());
      return std::unexpected(Error::from_errno(code).context(
          fmt::format("could not open directory {}", quellmark_dat::display_path(dir))));
    }
    return Destination(dir, std::move(fd), force, created);
  }

  std::string shown(const std::filesystem::path& relative) const {
    return quellmark_dat::display_path(dir_ / relative);
  }

  // Creates (or opens) the directories of `names` below the root.
  std::expected<Fd, Error> directory(const std::vector<std::string>& names) {
    std::filesystem::path relative;
    Fd current;
    std::vector<std::string> path;
    for (const std::string& name : names) {
      const int parent = current.get() >= 0 ? current.get() : root_.get();
      relative /= name;
      path.push_back(name);
      if (::mkdirat(parent, name.c_str(), 0777) == 0) {
        created_directories_.push_back(path);
      } else if (errno != EEXIST) {
        return std::unexpected(Error::from_errno(errno).context(
            fmt::format("could not create directory {}", shown(relative))));
      }
      Fd next(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) {
        int code = errno;
        // With O_DIRECTORY a link is refused as "not a directory"; say what it is.
        struct stat st{};
        if (code == ENOTDIR && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
          code = ELOOP;
        }
        return std::unexpected(refusal(relative, "directory", code));
      }
      current = std::move(next);
    }
    return current.get() >= 0 ? std::move(current) : Fd(::dup(root_.get()));
  }

  // Writes `name` in `parent` (the directory `names`): the bytes go to a
  // temporary file that is renamed into place once complete, so a failure
  // leaves no partial file. An existing file is replaced only when forced,
  // by the rename, so no link and no other name of its inode is written
  // through.
  //
  // `fill` hands the bytes, in as many parts as it likes, to the function it
  // is given, which is false once a write has failed; an error from `fill`
  // (reading the contents) leaves no file either.
  using Put = std::function<bool(std::string_view)>;
  std::expected<void, Error>
  write_file(int parent, const std::vector<std::string>& names, const std::string& name,
             const std::filesystem::path& relative,
             const std::function<std::expected<void, Error>(const Put&)>& fill) {
    struct stat st{};
    const bool existed = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && !force_) return std::unexpected(exists(relative));
    auto file = tool_common::AtomicFile::create(parent, name, tool_common::new_file_mode());
    if (!file) return std::unexpected(refusal(relative, "file", file.error().error));
    int write_error = 0;
    auto filled = fill([&](std::string_view bytes) {
      if (auto ok = file->write(bytes); !ok) write_error = ok.error().error;
      return write_error == 0;
    });
    if (write_error != 0) {
      return std::unexpected(Error::from_errno(write_error)
                                 .context(fmt::format("could not write {}", shown(relative))));
    }
    if (!filled) return std::unexpected(std::move(filled.error()));
    // Extracted files are not flushed to disk one by one: a crash loses the
    // run, never leaves a partial file under its final name.
    if (auto done = file->commit(replace(), false); !done) {
      if (done.error().error == EEXIST && !force_) return std::unexpected(exists(relative));
      return std::unexpected(
          Error::from_errno(done.error().error)
              .context(
                  fmt::format("could not {} {}", existed ? "replace" : "write", shown(relative))));
    }
    if (!existed) {
      if (created_files_.empty() || created_files_.back().directories != names) {
        created_files_.push_back({names, {}});
      }
      created_files_.back().names.push_back(name);
    }
    return {};
  }

  // Removes what this run created: its files, then its directories (when
  // empty), the directory itself last. What was there before stays.
  void remove_created() {
    // The root needs no descriptor of its own: with none left to spare,
    // what lies directly in it still goes.
    for (auto it = created_files_.rbegin(); it != created_files_.rend(); ++it) {
      Fd dir = it->directories.empty() ? Fd() : open_existing(it->directories);
      const int at = it->directories.empty() ? root_.get() : dir.get();
      if (at < 0) continue;
      for (const auto& name : it->names)
        (void)::unlinkat(at, name.c_str(), 0);
    }
    created_files_.clear();
    for (auto it = created_directories_.rbegin(); it != created_directories_.rend(); ++it) {
      std::vector<std::string> parent(it->begin(), it->end() - 1);
      Fd dir = parent.empty() ? Fd() : open_existing(parent);
      const int at = parent.empty() ? root_.get() : dir.get();
      if (at >= 0) (void)::unlinkat(at, it->back().c_str(), AT_REMOVEDIR);
    }
    created_directories_.clear();
    if (created_root_) (void)::rmdir(dir_.c_str());
  }

  // Fails unless `name` may be written at the end: absent, or forced.
  std::expected<void, Error> check_absent(const std::string& name) const {
    struct stat st{};
    if (force_ || ::fstatat(root_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return std::unexpected(exists(name));
  }

  // How the finished manifest goes into place: without --force only when
  // nothing has appeared there meanwhile.
  tool_common::AtomicFile::Replace replace() const noexcept {
    return force_ ? tool_common::AtomicFile::Replace::Any
                  : tool_common::AtomicFile::Replace::Absent;
  }
  Error exists(const std::filesystem::path& relative) const {
    return Error(fmt::format("{} already exists; use --force to replace it", shown(relative)));
  }

  int root() const noexcept { return root_.get(); }

private:
  Destination(std::filesystem::path dir, Fd root, bool force, bool created_root)
      : dir_(std::move(dir)), root_(std::move(root)), force_(force), created_root_(created_root) {}

  // The directory `names` below the root, never through a link; -1 when
  // it cannot be opened.
  Fd open_existing(const std::vector<std::string>& names) const {
    Fd current(::dup(root_.get()));
    for (const std::string& name : names) {
      if (current.get() < 0) break;
      current = Fd(
          ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current;
  }

  Error refusal(const std::filesystem::path& relative, std::string_view what, int code) const {
    if (code == ELOOP) {
      return Error(fmt::format("{} is a symbolic link; extract never follows links inside the "
                               "directory",
                               shown(relative)));
    }
    return Error::from_errno(code).context(
        fmt::format("could not open {} {}", what, shown(relative)));
  }

  // Files this run created, by directory, in order.
  struct CreatedFiles {
    std::vector<std::string> directories;
    std::vector<std::string> names;
  };

  std::filesystem::path dir_;
  Fd root_;
  bool force_;
  bool created_root_;
  std::vector<std::vector<std::string>> created_directories_;
  std::vector<CreatedFiles> created_files_;
};

std::string relative_input(const std::vector<std::string>& directories, std::uint32_t file_id) {
  std::string path;
  for (const auto& name : directories)
    path += name + "/";
  return path + entry_file_name(file_id);
}

// What a manifest can carry: the compressed and fallback bits, one record
// per key (lookups need the ids of a namespace ascending). Labels and
// inputs it carries all; the result tells whether one of them needs
// escapes.
std::expected<bool, Error> check_carried(const XraReader& reader,
                                         const std::vector<const NamespaceSpan*>& spans,
                                         const std::string& shown) {
  bool escapes = false;
  for (const NamespaceSpan* span : spans) {
    const std::string_view label = span->namespace_.as_str();
    const auto cannot = [&](std::string why) {
      return std::unexpected(
          Error(fmt::format("cannot extract {}: the manifest cannot carry it", shown), {why}));
    };
    escapes = escapes || !is_plain_manifest_field(label) ||
              !is_plain_manifest_field(relative_input(namespace_directories(label), 0));
    std::optional<std::string> why;
    bool have_previous = false;
    std::uint32_t previous = 0;
    auto ok = reader.for_each_entry(
        span->start_index, span->entry_count, [&](std::uint32_t position, const XraEntry& e) {
          if (why) return;
          constexpr std::uint8_t kCarried = XraEntry::kCompressed | XraEntry::kFallback;
          if ((e.flags & ~kCarried) != 0) {
            why = fmt::format("entry {} has flags 0x{:02X}; a manifest carries only compressed "
                              "(0x01) and fallback (0x04)",
                              quellmark_dat::key_text({label, e.file_id}), e.flags);
          } else if (have_previous && e.file_id <= previous) {
            why = fmt::format("entry {} at index {} does not follow 0x{:08X} in ascending order "
                              "(see xra verify)",
                              quellmark_dat::key_text({label, e.file_id}), position, previous);
          }
          have_previous = true;
          previous = e.file_id;
        });
    if (!ok)
      return std::unexpected(Error::from_dat(ok.error()).context("failed to read the index"));
    if (why) return cannot(std::move(*why));
  }
  return escapes;
}

// The manifest, written under a temporary name and renamed into place
// once every entry is written.
class ManifestWriter {
public:
  static std::expected<ManifestWriter, Error> create(const Destination& destination) {
    auto file =
        tool_common::AtomicFile::create(destination.root(), kName, tool_common::new_file_mode());
    if (!file) return std::unexpected(failure(destination, file.error()));
    return ManifestWriter(destination, std::move(*file));
  }

  std::expected<void, Error> add(std::string_view line) {
    buffer_ += line;
    if (buffer_.size() >= 65536) return drain();
    return {};
  }

  std::expected<void, Error> finish() {
    if (auto ok = drain(); !ok) return ok;
    // Extracted files are not flushed to disk either.
    auto done = file_.commit(destination_.replace(), false);
    if (!done && done.error().error == EEXIST) return std::unexpected(destination_.exists(kName));
    if (!done) return std::unexpected(failure(destination_, done.error()));
    return {};
  }

private:
  static constexpr const char* kName = "manifest";

  ManifestWriter(const Destination& destination, tool_common::AtomicFile file)
      : destination_(destination), file_(std::move(file)) {}

  std::expected<void, Error> drain() {
    if (auto ok = file_.write(buffer_); !ok)
      return std::unexpected(failure(destination_, ok.error()));
    buffer_.clear();
    return {};
  }
  static Error failure(const Destination& destination, const tool_common::AtomicFailure& failure) {
    return Error::from_errno(failure.error)
        .context(fmt::format("could not write {}", destination.shown(kName)));
  }

  const Destination& destination_;
  tool_common::AtomicFile file_;
  std::string buffer_;
};

constexpr std::size_t kHeldBack = std::size_t{1} << 20;

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The first kHeldBack bytes of the contents, or all of them when they are
// shorter: shorter contents are then known to be whole and sound.
std::expected<std::vector<std::uint8_t>, quellmark_dat::DatError>
read_ahead(quellmark_dat::EntryReader& pieces) {
  std::vector<std::uint8_t> head;
  while (head.size() < kHeldBack) {
    auto piece = pieces.next();
    if (!piece) return std::unexpected(std::move(piece.error()));
    if (piece->empty()) break;
    head.insert(head.end(), piece->begin(), piece->end());
  }
  return head;
}

// Writes the entries of `spans` and then the manifest.
Result extract_into(Destination& destination, const XraReader& reader,
                    const std::vector<const NamespaceSpan*>& spans, bool escaped,
                    const quellmark_dat::EntryReadLimits& limits) {
  if (auto ok = destination.check_absent("manifest"); !ok) return ok;

  // The manifest appears only once every entry is written.
  auto created = ManifestWriter::create(destination);
  if (!created) return std::unexpected(std::move(created.error()));
  ManifestWriter& manifest = *created;
  // The archive's path stays out: it could hold a line feed.
  if (auto ok = manifest.add("# Written by xra extract.\n# namespace\tfile id\tinput\tcompress"
                             "\tfallback\toptions\n");
      !ok) {
    return ok;
  }
  if (escaped) {
    if (auto ok = manifest.add(std::string(kManifestEscapes) + "\n"); !ok) return ok;
  }

  for (const NamespaceSpan* span : spans) {
    const std::string_view label = span->namespace_.as_str();
    const auto directories = namespace_directories(label);
    std::filesystem::path relative_dir;
    for (const auto& name : directories)
      relative_dir /= name;
    // Mount order counts namespaces, so an empty one is carried too.
    if (span->entry_count == 0) {
      const std::string field = escaped ? escape_manifest_field(label) : std::string(label);
      if (auto ok = manifest.add(fmt::format("{}\t{}\n", kManifestNamespace, field)); !ok) {
        return ok;
      }
      continue;
    }
    auto dir_fd = destination.directory(directories);
    if (!dir_fd) return std::unexpected(std::move(dir_fd.error()));

    std::optional<Error> failed;
    auto ok = reader.for_each_entry(
        span->start_index, span->entry_count, [&](std::uint32_t, const XraEntry& e) {
          if (failed) return;
          const std::string name = entry_file_name(e.file_id);
          const auto read_failure = [&](const quellmark_dat::DatError& error) {
            return Error::from_dat(error).context(
                fmt::format("failed to read {}", quellmark_dat::key_text({label, e.file_id})));
          };
          auto pieces = quellmark_dat::EntryReader::open(reader, e, limits);
          if (!pieces) {
            failed = read_failure(pieces.error());
            return;
          }
          // Contents up to kHeldBack are read whole before their file is
          // made; larger ones stream into it.
          auto head = read_ahead(*pieces);
          if (!head) {
            failed = read_failure(head.error());
            return;
          }
          const auto fill = [&](const Destination::Put& put) -> std::expected<void, Error> {
            if (!put(as_text(*head))) return {};
            for (;;) {
              auto piece = pieces->next();
              if (!piece) return std::unexpected(read_failure(piece.error()));
              if (piece->empty()) break;
              if (!put(as_text(*piece))) return {};
            }
            return {};
          };
          if (auto written = destination.write_file(dir_fd->get(), directories, name,
                                                    relative_dir / name, fill);
              !written) {
            failed = std::move(written.error());
            return;
          }
          if (auto added = manifest.add(
                  manifest_line(label, e.file_id, relative_input(directories, e.file_id),
                                e.compressed(), e.fallback(), e.type_id, escaped));
              !added) {
            failed = std::move(added.error());
          }
        });
    if (!ok)
      return std::unexpected(Error::from_dat(ok.error()).context("failed to read the index"));
    if (failed) return std::unexpected(std::move(*failed));
  }
  return manifest.finish();
}

} // namespace

Result run_extract(const std::filesystem::path& given, const std::filesystem::path& dir,
                   const std::optional<std::string>& only, bool force,
                   const quellmark_dat::EntryReadLimits& limits) {
  const auto archive = archive_path(given);
  auto opened = open_archive(archive);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const XraReader& reader = *opened;
  const std::string shown = quellmark_dat::display_path(archive);

  std::vector<const NamespaceSpan*> spans;
  for (const auto& span : reader.namespace_spans()) {
    if (!only || span.namespace_.as_str() == *only) spans.push_back(&span);
  }
  if (only && spans.empty()) {
    return std::unexpected(Error(fmt::format("{} has no namespace {}", shown, *only)));
  }
  auto escaped = check_carried(reader, spans, shown);
  if (!escaped) return std::unexpected(std::move(escaped.error()));

  auto destination = Destination::open(dir, force);
  if (!destination) return std::unexpected(std::move(destination.error()));
  auto result = extract_into(*destination, reader, spans, *escaped, limits);
  if (!result) destination->remove_created();
  return result;
}

} // namespace xra
