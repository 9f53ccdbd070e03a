/*
 * Reads whole files under a size limit and writes outputs so that a regular file is replaced in
 * one step where possible. Writers first ask plan_output how the path must be written: through a
 * descriptor this process already holds, into the existing file, or by renaming a temporary file
 * over it. On top of that plan, one function writes a single buffer, one writes several outputs
 * together, and one lets a callback write at chosen offsets. Errors name the path as it was given,
 * even when links led elsewhere.
 */
#include "base/file_io.hpp"

#include "tool_common/atomic_file.hpp"
#include "tool_common/fd.hpp"

#include "quellmark_dat/display_path.hpp"
#include "tool_common/write_all.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::IoError;

namespace {

using tool_common::Fd;

// Where an output path leads once its symbolic links are followed.
struct Target {
  // When descriptor_link is set, this is the /proc link itself, not what it points to.
  std::filesystem::path path;
  // A link of /proc (such as /dev/stdout's): it names an open file, not a
  // path that could be replaced.
  bool descriptor_link = false;
};

// Forty links are followed and one more gives ELOOP, so a cycle of links ends.
constexpr int kMaxLinks = 40;

// The parent of a bare name such as "out.bin" is empty, which statfs would reject, so it becomes
// ".".
std::filesystem::path directory_of(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

// Follows `path` while it is a symbolic link; a missing final name is the
// file to create.
std::expected<Target, int> follow_links(const std::filesystem::path& path) {
  Target target{path};
  for (int links = 0;; ++links) {
    struct stat st{};
    // A failed lstat, as for a file not yet created, ends the walk with the path reached so far
    // instead of an error.
    if (::lstat(target.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    if (links == kMaxLinks) return std::unexpected(ELOOP);
    struct statfs fs{};
    // The directory is asked rather than the link, because statfs follows links and would report
    // the file system of the open file behind it.
    if (::statfs(directory_of(target.path).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
      target.descriptor_link = true;
      return target;
    }
    std::string link(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t length = ::readlink(target.path.c_str(), link.data(), link.size());
    if (length < 0) return std::unexpected(errno);
    // readlink adds no terminating zero; its return value is the only sign of where the text ends.
    link.resize(static_cast<std::size_t>(length));
    const std::filesystem::path next(link);
    // A relative link counts from the directory holding it: "../c" found at /a/b/link gives
    // /a/b/../c. The ".." is left for the kernel to resolve, since b may itself be a link.
    target.path = next.is_absolute() ? next : target.path.parent_path() / next;
  }
}

// The descriptor of this process that a /proc link such as /proc/self/fd/1
// stands for, when the file it opens is `file`; -1 otherwise.
int own_descriptor(const std::filesystem::path& link, const struct stat& file) {
  const std::string name = link.filename().native();
  int fd = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
  // The whole name must be a number, so /proc links such as "exe" or "cwd" give -1.
  if (ec != std::errc() || end != name.data() + name.size() || name.empty()) return -1;
  struct stat st{};
  // The number alone proves nothing, since another process's /proc/PID/fd/1 also ends in 1. Device
  // and inode must match what our descriptor of that number has open.
  if (::fstat(fd, &st) != 0 || st.st_dev != file.st_dev || st.st_ino != file.st_ino) return -1;
  return fd;
}

// Holds the path as given, for messages, while its methods take the path really written, which can
// differ once links are followed.
class OutputWriter {
public:
  explicit OutputWriter(const std::filesystem::path& path)
      : shown_(quellmark_dat::display_path(path)) {}

  std::unexpected<Error> fail(const std::string& what, int code) const {
    return std::unexpected(Error::from_errno(code)
                               .quoted(fmt::format("{}: ", what))
                               .context(fmt::format("could not write {}", shown_)));
  }

  // Writes into the existing file itself.
  std::expected<void, Error> through(const std::filesystem::path& path, int flags,
                                     std::span<const std::uint8_t> bytes) const {
    // There is no O_CREAT, so the file must still exist. O_NOCTTY keeps a terminal used as output
    // from becoming the controlling terminal.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | flags));
    if (fd.get() < 0) return fail("cannot open the file", errno);
    if (const int error = tool_common::write_all(fd.get(), as_text(bytes)); error != 0) {
      return fail("cannot write the file", error);
    }
    // Some file systems report a failed write only at close, so the result is checked here instead
    // of leaving the close to the destructor.
    if (fd.close() != 0) return fail("cannot close the file", errno);
    return {};
  }

  // Writes a temporary file beside `path` and renames it over `path`.
  std::expected<void, Error> replace(const std::filesystem::path& path, mode_t mode,
                                     std::span<const std::uint8_t> bytes) const {
    using tool_common::AtomicFile;
    auto file = AtomicFile::create(AT_FDCWD, path, mode);
    if (!file) return fail(std::string(file.error().step), file.error().error);
    auto done = file->write(as_text(bytes));
    if (done) done = file->commit(AtomicFile::Replace::Any);
    if (!done) return fail(std::string(done.error().step), done.error().error);
    return {};
  }

private:
  std::string shown_;
};

} // namespace

std::expected<std::vector<std::uint8_t>, ReadError> read_file(const std::filesystem::path& path,
                                                              std::uint64_t max_size, Dash dash) {
  // "-" means standard input only if the caller asked for that; otherwise it is a file of that
  // name.
  const bool from_stdin = dash == Dash::Stdin && path == "-";
  const int raw = from_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(ReadError{ReadFailure::Io, IoError::from_errno(errno)});
  // Standard input is not ours to close, so the owner holds nothing in that case.
  Fd owned(from_stdin ? -1 : raw);

  std::vector<std::uint8_t> data;
  struct stat st{};
  // The size only allows an early refusal and one allocation. Pipes, and files that report size 0
  // as many in /proc do, are read to their end under the check in the loop, which also catches a
  // file that grows meanwhile.
  if (::fstat(raw, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > max_size) {
      return std::unexpected(ReadError{ReadFailure::TooLarge});
    }
    data.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::uint8_t chunk[65536];
  while (true) {
    const ssize_t n = ::read(raw, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadError{ReadFailure::Io, IoError::from_errno(errno)});
    }
    if (n == 0) break;
    // Tested before the insert, so data never exceeds max_size; a file of exactly max_size bytes
    // passes.
    if (data.size() + static_cast<std::uint64_t>(n) > max_size) {
      return std::unexpected(ReadError{ReadFailure::TooLarge});
    }
    data.insert(data.end(), chunk, chunk + n);
  }
  return data;
}

namespace {

// How an output is written: through an open descriptor of ours, into the
// existing file, or replaced by a temporary file renamed over it.
struct OutputPlan {
  enum class Way { OwnDescriptor, Through, Replace };
  Way way;
  std::filesystem::path path; // the file written, or replaced
  int fd = -1;                // OwnDescriptor
  int flags = 0;              // Through
  mode_t mode = 0;            // Replace
};

// Looks at the path without writing to it, so write_outputs can plan all its outputs before
// touching one. The order of the tests matters: our own descriptor comes before the general case
// of pipes and devices, or a piped /dev/stdout would be opened anew.
std::expected<OutputPlan, Error> plan_output(const std::filesystem::path& path) {
  const OutputWriter writer(path);
  // True of an empty path and of one ending in a slash.
  if (!path.has_filename()) {
    return std::unexpected(Error(fmt::format("could not write {}: the path names no file",
                                             quellmark_dat::display_path(path))));
  }
  auto target = follow_links(path);
  if (!target) return writer.fail("cannot follow the symbolic link", target.error());
  struct stat st{};
  // stat follows links, so a dangling link counts as missing, and the file it points to is the one
  // created.
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // One of our own descriptors (/dev/stdout): written where it stands, so
  // two outputs to it follow each other as two redirected writes would.
  if (target->descriptor_link && exists) {
    if (const int fd = own_descriptor(target->path, st); fd >= 0) {
      return OutputPlan{OutputPlan::Way::OwnDescriptor, path, fd};
    }
  }
  // A directory goes the atomic way, where the rename reports it.
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // A rename would put a regular file in the place of the pipe or device, so it is opened and
    // written instead.
    return OutputPlan{OutputPlan::Way::Through, path, -1, 0};
  }
  // Another process's descriptor: its file is written in place.
  if (target->descriptor_link) return OutputPlan{OutputPlan::Way::Through, path, -1, O_TRUNC};
  // Setuid and setgid bits belong to the old contents, not to these.
  const mode_t mode = exists ? (st.st_mode & 01777) : tool_common::new_file_mode();
  // The rename goes to the end of the links, which leaves the links themselves standing. An old
  // mode of 04755 becomes 0755 for the new file.
  return OutputPlan{OutputPlan::Way::Replace, target->path, -1, 0, mode};
}

// Writes an output that is not replaced atomically.
std::expected<void, Error> write_planned(const std::filesystem::path& given, const OutputPlan& plan,
                                         std::span<const std::uint8_t> bytes) {
  const OutputWriter writer(given);
  if (plan.way == OutputPlan::Way::OwnDescriptor) {
    // The descriptor stays open afterwards, as the process may have more to write to it.
    if (const int error = tool_common::write_all(plan.fd, as_text(bytes)); error != 0) {
      return writer.fail("cannot write the file", error);
    }
    return {};
  }
  if (plan.way == OutputPlan::Way::Through) return writer.through(plan.path, plan.flags, bytes);
  // Only write_output gets here; the other writers handle Replace themselves.
  return writer.replace(plan.path, plan.mode, bytes);
}

} // namespace

std::expected<void, Error> write_output(const std::filesystem::path& path,
                                        std::span<const std::uint8_t> bytes) {
  auto plan = plan_output(path);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return write_planned(path, *plan, bytes);
}

// Works in passes, with the steps that cannot be undone last: plan, fill the temporary files,
// write the outputs that are not replaced, then rename. Outputs already written or renamed stay in
// place if a later one fails.
std::expected<void, Error> write_outputs(std::span<const OutputFile> outputs) {
  using tool_common::AtomicFile;
  std::vector<OutputPlan> plans;
  for (const OutputFile& output : outputs) {
    auto plan = plan_output(output.path);
    if (!plan) return std::unexpected(std::move(plan.error()));
    plans.push_back(std::move(*plan));
  }
  // Every replacement complete on disk before any goes into place; the
  // files not yet renamed are removed on a failure.
  std::vector<AtomicFile> pending;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (plans[i].way != OutputPlan::Way::Replace) continue;
    const OutputWriter writer(outputs[i].path);
    auto file = AtomicFile::create(AT_FDCWD, plans[i].path, plans[i].mode);
    if (!file) return writer.fail(std::string(file.error().step), file.error().error);
    auto done = file->write(as_text(outputs[i].bytes));
    if (done) done = file->complete();
    if (!done) return writer.fail(std::string(done.error().step), done.error().error);
    pending.push_back(std::move(*file));
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (plans[i].way == OutputPlan::Way::Replace) continue;
    if (auto ok = write_planned(outputs[i].path, plans[i], outputs[i].bytes); !ok) return ok;
  }
  // pending holds only the Replace outputs, so it needs its own index: for the ways Through,
  // Replace, Replace, i = 1 takes pending[0] and i = 2 takes pending[1].
  std::size_t next = 0;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (plans[i].way != OutputPlan::Way::Replace) continue;
    if (auto done = pending[next++].commit(AtomicFile::Replace::Any); !done) {
      return OutputWriter(outputs[i].path).fail(std::string(done.error().step), done.error().error);
    }
  }
  return {};
}

// Sends the bytes to whichever sink write_output_at set up: the temporary file, the spool or
// memory. The first failure sticks, so later calls return false at once and write_output_at can
// report it even if the callback ignored the result.
bool OutputAt::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (error_ != 0) return false;
  if (file_ != nullptr) {
    if (auto done = file_->write_at(offset, as_text(bytes)); !done) {
      step_ = done.error().step;
      error_ = done.error().error;
      return false;
    }
  } else if (spool_ >= 0) {
    if (const int error = tool_common::pwrite_all(spool_, as_text(bytes), offset); error != 0) {
      step_ = "cannot write the temporary file";
      error_ = error;
      return false;
    }
  } else {
    const std::uint64_t end = offset + bytes.size();
    // Beyond max_size, resize would throw; this turns that case into an ordinary error.
    if (end > memory_->max_size()) {
      step_ = "cannot hold the output in memory";
      error_ = ENOMEM;
      return false;
    }
    // A gap is filled with zeros: with 10 bytes held, 4 bytes at offset 20 make 24, of which 10 to
    // 19 are zero.
    if (end > memory_->size()) memory_->resize(static_cast<std::size_t>(end));
    std::copy(bytes.begin(), bytes.end(), memory_->begin() + static_cast<std::ptrdiff_t>(offset));
  }
  // The furthest end reached, not a sum, because writes may overlap or come out of order. The
  // spool is later copied up to this size.
  size_ = std::max<std::uint64_t>(size_, offset + bytes.size());
  return true;
}

namespace {

// An unnamed file in the temporary directory, gone when closed.
Fd open_spool() {
  const char* dir = std::getenv("TMPDIR");
  for (const char* where : {dir, "/tmp"}) {
    // An unset or empty TMPDIR is passed over. If no directory accepts O_TMPFILE, the result is -1
    // and the caller gathers the output in memory.
    if (where == nullptr || *where == '\0') continue;
    Fd fd(::open(where, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.get() >= 0) return fd;
  }
  return Fd(-1);
}

// Copies the first `size` bytes of `from` to `to`; the errno of a failed
// write, or of a failed read as a negative number.
int copy_spool(int from, std::uint64_t size, int to) {
  std::vector<char> piece(std::size_t{1} << 20);
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
    // pread takes its own offset, so the copy starts at byte 0 whatever the descriptor's position.
    const ssize_t n = ::pread(from, piece.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // An end before `size` bytes is a failure too, given as -EIO; the sign tells the caller which
    // side to name.
    if (n <= 0) return n < 0 ? -errno : -EIO;
    if (const int error = tool_common::write_all(to, {piece.data(), static_cast<std::size_t>(n)});
        error != 0) {
      return error;
    }
    at += static_cast<std::uint64_t>(n);
  }
  return 0;
}

} // namespace

// Lets `make` write in any order. A replaced file takes the writes directly in its temporary file;
// other targets may be pipes, which cannot seek, so the output is gathered first and then sent
// from front to back.
std::expected<void, Error>
write_output_at(const std::filesystem::path& path,
                const std::function<std::expected<void, Error>(OutputAt&)>& make) {
  using tool_common::AtomicFile;
  auto plan = plan_output(path);
  if (!plan) return std::unexpected(std::move(plan.error()));
  const OutputWriter writer(path);
  OutputAt out;
  const auto made = [&]() -> std::expected<void, Error> {
    auto done = make(out);
    // A failed write outranks what make returned, which may be success or an error that merely
    // followed from it.
    if (out.error_ != 0) return writer.fail(std::string(out.step_), out.error_);
    return done;
  };

  if (plan->way == OutputPlan::Way::Replace) {
    auto file = AtomicFile::create(AT_FDCWD, plan->path, plan->mode);
    if (!file) return writer.fail(std::string(file.error().step), file.error().error);
    out.file_ = &*file;
    // Returning here skips the commit, so an existing output keeps its old contents.
    if (auto done = made(); !done) return done;
    if (auto done = file->commit(AtomicFile::Replace::Any); !done) {
      return writer.fail(std::string(done.error().step), done.error().error);
    }
    return {};
  }

  const Fd spool = open_spool();
  std::vector<std::uint8_t> memory;
  out.spool_ = spool.get();
  out.memory_ = &memory;
  if (auto done = made(); !done) return done;
  if (spool.get() < 0) return write_planned(path, *plan, memory);

  Fd opened;
  int to = plan->fd;
  if (plan->way == OutputPlan::Way::Through) {
    // Opened only after make succeeded, because O_TRUNC discards the old contents at once.
    opened = Fd(::open(plan->path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | plan->flags));
    if (opened.get() < 0) return writer.fail("cannot open the file", errno);
    to = opened.get();
  }
  if (const int error = copy_spool(spool.get(), out.size_, to); error != 0) {
    return error < 0 ? writer.fail("cannot read the temporary file", -error)
                     : writer.fail("cannot write the file", error);
  }
  // `opened` is empty when writing to our own descriptor, which is therefore not closed.
  if (opened.get() >= 0 && opened.close() != 0) return writer.fail("cannot close the file", errno);
  return {};
}

std::expected<void, Error> check_distinct_outputs(const std::filesystem::path& a,
                                                  const std::filesystem::path& b) {
  const auto same = [&] {
    // An open descriptor (/dev/stdout) takes one output after the other.
    for (const auto* path : {&a, &b}) {
      if (auto target = follow_links(*path); target && target->descriptor_link) return false;
    }
    struct stat sa{}, sb{};
    const bool a_exists = ::stat(a.c_str(), &sa) == 0;
    const bool b_exists = ::stat(b.c_str(), &sb) == 0;
    if (a_exists && b_exists) {
      // Device and inode also catch hard links and different spellings. Anything but a regular
      // file, such as /dev/null, may be given twice.
      return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    if (a_exists || b_exists) return false;
    // Both are still to be created: compare where they would be created.
    const auto where = [](const std::filesystem::path& path) {
      auto target = follow_links(path);
      std::error_code ec;
      // Resolves the part that exists and normalises the rest, so out/a.bin and out/../out/a.bin
      // compare equal when the directory out exists.
      auto full = std::filesystem::weakly_canonical(target ? target->path : path, ec);
      // If resolving fails, the comparison falls back to the spelling of the absolute path.
      return ec ? std::filesystem::absolute(path, ec).lexically_normal() : full;
    };
    return where(a) == where(b);
  };
  if (!same()) return {};
  return std::unexpected(
      Error(fmt::format("{} and {} name the same file; each output needs its own",
                        quellmark_dat::display_path(a), quellmark_dat::display_path(b))));
}

Result finish(Output& out) {
  return tool_common::finish_output(out, kStdoutFailure);
}

} // namespace xra
