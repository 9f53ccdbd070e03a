#include "file_io.hpp"

#include "tool_common/fd.hpp"

#include "quellmark_dat/display_path.hpp"
#include "tool_common/write_all.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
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

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  return tool_common::write_all(
      fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Where an output path leads once its symbolic links are followed.
struct Target {
  std::filesystem::path path;
  // A link of /proc (such as /dev/stdout's): it names an open file, not a
  // path that could be replaced.
  bool descriptor_link = false;
};

constexpr int kMaxLinks = 40;

std::filesystem::path directory_of(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

// Follows `path` while it is a symbolic link; a missing final name is the
// file to create.
std::expected<Target, int> follow_links(const std::filesystem::path& path) {
  Target target{path};
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(target.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    if (links == kMaxLinks) return std::unexpected(ELOOP);
    struct statfs fs {};
    if (::statfs(directory_of(target.path).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
      target.descriptor_link = true;
      return target;
    }
    std::string link(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t length = ::readlink(target.path.c_str(), link.data(), link.size());
    if (length < 0) return std::unexpected(errno);
    link.resize(static_cast<std::size_t>(length));
    const std::filesystem::path next(link);
    target.path = next.is_absolute() ? next : target.path.parent_path() / next;
  }
}

// The descriptor of this process that a /proc link such as /proc/self/fd/1
// stands for, when the file it opens is `file`; -1 otherwise.
int own_descriptor(const std::filesystem::path& link, const struct stat& file) {
  const std::string name = link.filename().native();
  int fd = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
  if (ec != std::errc() || end != name.data() + name.size() || name.empty()) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != file.st_dev || st.st_ino != file.st_ino) return -1;
  return fd;
}

// "." + name + ".tmp-XXXXXX", the name shortened (at a character boundary)
// so the whole stays within NAME_MAX.
std::string temporary_name(const std::string& name) {
  constexpr std::string_view kSuffix = ".tmp-XXXXXX";
  constexpr std::size_t kRoom = NAME_MAX - 1 - kSuffix.size();
  std::size_t keep = std::min(name.size(), kRoom);
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  std::string temporary;
  temporary.reserve(1 + keep + kSuffix.size());
  temporary += '.';
  temporary.append(name, 0, keep);
  temporary += kSuffix;
  return temporary;
}

// Fills the trailing "XXXXXX" of `name` with characters that differ from
// call to call and process to process.
void randomise_suffix(std::string& name) {
  static constexpr std::string_view kChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::uint64_t state =
      (static_cast<std::uint64_t>(::getpid()) << 32) ^ reinterpret_cast<std::uintptr_t>(&name);
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  state = (state ^ static_cast<std::uint64_t>(now.tv_nsec)) * 6364136223846793005u +
          1442695040888963407u;
  std::uint64_t bits = state;
  for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
    name[i] = kChars[bits % kChars.size()];
    bits /= kChars.size();
  }
}

class OutputWriter {
public:
  explicit OutputWriter(const std::filesystem::path& path)
      : shown_(quellmark_dat::display_path(path)) {}

  std::unexpected<Error> fail(const std::string& what, int code) const {
    return std::unexpected(
        Error(fmt::format("could not write {}", shown_),
              {fmt::format("{}: {}", what, IoError::from_errno(code).to_string())}));
  }

  // Writes into the existing file itself.
  std::expected<void, Error> through(const std::filesystem::path& path, int flags,
                                     std::span<const std::uint8_t> bytes) const {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | flags));
    if (fd.get() < 0) return fail("cannot open the file", errno);
    if (const int error = write_all(fd.get(), bytes); error != 0) {
      return fail("cannot write the file", error);
    }
    if (fd.close() != 0) return fail("cannot close the file", errno);
    return {};
  }

  // Writes a temporary file beside `path` and renames it over `path`.
  std::expected<void, Error> replace(const std::filesystem::path& path, mode_t mode,
                                     std::span<const std::uint8_t> bytes) const {
    const std::filesystem::path dir = directory_of(path);
    // Same directory, so the rename cannot cross file systems.
    std::string temp = (dir / temporary_name(path.filename().native())).native();
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return fail("cannot create a temporary file", errno);
    const auto fail_and_remove = [&](const std::string& what, int code) {
      ::unlink(temp.c_str());
      return fail(what, code);
    };

    // mkstemp creates the file private; give it the mode it is to have.
    if (::fchmod(fd.get(), mode) != 0) return fail_and_remove("cannot set the file mode", errno);
    if (const int error = write_all(fd.get(), bytes); error != 0) {
      return fail_and_remove("cannot write the temporary file", error);
    }
    if (::fsync(fd.get()) != 0) return fail_and_remove("cannot flush the temporary file", errno);
    if (fd.close() != 0) return fail_and_remove("cannot close the temporary file", errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      return fail_and_remove("cannot rename the temporary file into place", errno);
    }
    // Make the rename itself durable; the new file is complete either way.
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
      (void)::fsync(dir_fd);
      ::close(dir_fd);
    }
    return {};
  }

private:
  std::string shown_;
};

} // namespace

std::expected<std::vector<std::uint8_t>, ReadError> read_file(const std::filesystem::path& path,
                                                              std::uint64_t max_size, Dash dash) {
  const bool from_stdin = dash == Dash::Stdin && path == "-";
  const int raw = from_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(ReadError{ReadFailure::Io, IoError::from_errno(errno)});
  Fd owned(from_stdin ? -1 : raw);

  std::vector<std::uint8_t> data;
  struct stat st {};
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
    if (data.size() + static_cast<std::uint64_t>(n) > max_size) {
      return std::unexpected(ReadError{ReadFailure::TooLarge});
    }
    data.insert(data.end(), chunk, chunk + n);
  }
  return data;
}

std::expected<void, Error> write_output(const std::filesystem::path& path,
                                        std::span<const std::uint8_t> bytes) {
  const OutputWriter writer(path);
  if (!path.has_filename()) {
    return std::unexpected(Error(fmt::format("could not write {}: the path names no file",
                                             quellmark_dat::display_path(path))));
  }
  auto target = follow_links(path);
  if (!target) return writer.fail("cannot follow the symbolic link", target.error());
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // One of our own descriptors (/dev/stdout): written where it stands, so
  // two outputs to it follow each other as two redirected writes would.
  if (target->descriptor_link && exists) {
    if (const int fd = own_descriptor(target->path, st); fd >= 0) {
      if (const int error = write_all(fd, bytes); error != 0) {
        return writer.fail("cannot write the file", error);
      }
      return {};
    }
  }
  // A directory goes the atomic way, where the rename reports it.
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return writer.through(path, 0, bytes);
  }
  // Another process's descriptor: its file is written in place.
  if (target->descriptor_link) return writer.through(path, O_TRUNC, bytes);
  // Setuid and setgid bits belong to the old contents, not to these.
  const mode_t mode = exists ? (st.st_mode & 01777) : (0666 & ~current_umask());
  return writer.replace(target->path, mode, bytes);
}

std::expected<TemporaryFile, int> create_temporary_at(int dir, const std::string& name) {
  std::string temp = temporary_name(name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    randomise_suffix(temp);
    Fd fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() >= 0) return TemporaryFile{std::move(fd), std::move(temp)};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

std::expected<void, Error> check_distinct_outputs(const std::filesystem::path& a,
                                                  const std::filesystem::path& b) {
  const auto same = [&] {
    // An open descriptor (/dev/stdout) takes one output after the other.
    for (const auto* path : {&a, &b}) {
      if (auto target = follow_links(*path); target && target->descriptor_link) return false;
    }
    struct stat sa {
    }, sb{};
    const bool a_exists = ::stat(a.c_str(), &sa) == 0;
    const bool b_exists = ::stat(b.c_str(), &sb) == 0;
    if (a_exists && b_exists) {
      return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    if (a_exists || b_exists) return false;
    // Both are still to be created: compare where they would be created.
    const auto where = [](const std::filesystem::path& path) {
      auto target = follow_links(path);
      std::error_code ec;
      auto full = std::filesystem::weakly_canonical(target ? target->path : path, ec);
      return ec ? std::filesystem::absolute(path, ec).lexically_normal() : full;
    };
    return where(a) == where(b);
  };
  if (!same()) return {};
  return std::unexpected(
      Error(fmt::format("{} and {} name the same file; each output needs its own",
                        quellmark_dat::display_path(a), quellmark_dat::display_path(b))));
}

void write_stderr(std::string_view text) {
  (void)tool_common::write_all(STDERR_FILENO, text);
}

namespace {
constexpr std::string_view kReaderGone = "standard output was closed by its reader";
}

Error stdout_write_error(int error) {
  return Error("could not write to standard output", {IoError::from_errno(error).to_string()});
}

std::expected<void, Error> finish(Output& out) {
  if (out.flush()) return {};
  if (tool_common::reader_gone(out.error()))
    return std::unexpected(Error(std::string(kReaderGone)));
  return std::unexpected(stdout_write_error(out.error()));
}

bool quiet_end(const Error& error) noexcept {
  return error.causes().empty() && error.message() == kReaderGone;
}

} // namespace xra
