/*
 * Replaces a file by writing a randomly named sibling and renaming it over the target. create
 * opens the sibling, write and write_at fill it, complete flushes and closes it, and commit
 * renames it. The flag done_ says that the temporary name is no longer this object's to remove:
 * fail and commit set it, and the destructor unlinks the name while it is clear. A failed step
 * removes the temporary file at once, which leaves nothing to commit.
 */
#include "tool_common/atomic_file.hpp"

#include "tool_common/write_all.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tool_common {

namespace {

// "." + name + ".tmp-" + six random characters, the name shortened (at a
// character boundary) so the whole stays within NAME_MAX.
std::string temporary_name_for(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp-";
  constexpr std::size_t kRandom = 6;
  // The dot, the suffix and the random characters take 12 bytes, so a NAME_MAX of 255 leaves 243
  // for the name.
  constexpr std::size_t kRoom = NAME_MAX - 1 - kSuffix.size() - kRandom;
  std::size_t keep = std::min(name.size(), kRoom);
  // A cut that lands on a UTF-8 continuation byte (10xxxxxx) moves back to the start of that
  // character. An uncut name skips the loop, which also keeps name[keep] in range.
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint8_t random[kRandom] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Without randomness the O_EXCL retry below still finds a free name.
    static std::uint32_t counter = static_cast<std::uint32_t>(::getpid());
    // The counter is static and moves on with each byte, so a retry continues the sequence instead
    // of starting it again.
    for (auto& byte : random)
      byte = static_cast<std::uint8_t>(++counter * 2654435761u >> 24);
  }
  std::string temporary;
  temporary.reserve(1 + keep + kSuffix.size() + kRandom);
  temporary += '.';
  temporary.append(name.substr(0, keep));
  temporary += kSuffix;
  for (const std::uint8_t byte : random)
    temporary += kLetters[byte % kLetters.size()];
  return temporary;
}

} // namespace

std::expected<AtomicFile, AtomicFailure>
AtomicFile::create(int dir_fd, const std::filesystem::path& path, mode_t mode) {
  constexpr int kAttempts = 100;
  for (int attempt = 0;; ++attempt) {
    std::string temp = (path.parent_path() / temporary_name_for(path.filename().native())).native();
    Fd fd(
        ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      // O_EXCL reports a name already in use as EEXIST, and a new name is drawn, for 100 tries in
      // all. Other errors end the loop at once.
      if (errno == EEXIST && attempt + 1 < kAttempts) continue;
      return std::unexpected(AtomicFailure{"cannot create a temporary file", errno});
    }
    // From here `file` owns the temporary name, so a failure below also removes it. fchmod sets
    // the mode exactly, where a mode given to openat would be reduced by the umask.
    AtomicFile file(dir_fd, path, std::move(temp), std::move(fd));
    // Created private; give it the mode it is to have.
    if (::fchmod(file.fd_.get(), mode) != 0) return file.fail("cannot set the file mode", errno);
    return file;
  }
}

// The source is marked done so that its destructor does not unlink the file this object now owns.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : dir_fd_(other.dir_fd_), path_(std::move(other.path_)), temp_(std::move(other.temp_)),
      fd_(std::move(other.fd_)), done_(std::exchange(other.done_, true)) {}

AtomicFile::~AtomicFile() {
  if (!done_) (void)::unlinkat(dir_fd_, temp_.c_str(), 0);
}

// `error` arrives by value, so the unlink may change errno without losing the cause.
std::unexpected<AtomicFailure> AtomicFile::fail(std::string_view step, int error) {
  if (!done_) (void)::unlinkat(dir_fd_, temp_.c_str(), 0);
  done_ = true;
  return std::unexpected(AtomicFailure{step, error});
}

std::expected<void, AtomicFailure> AtomicFile::write(std::string_view bytes) {
  if (const int error = write_all(fd_.get(), bytes); error != 0) {
    return fail("cannot write the temporary file", error);
  }
  return {};
}

std::expected<void, AtomicFailure> AtomicFile::write_at(std::uint64_t offset,
                                                        std::string_view bytes) {
  if (const int error = pwrite_all(fd_.get(), bytes, offset); error != 0) {
    return fail("cannot write the temporary file", error);
  }
  return {};
}

std::expected<void, AtomicFailure> AtomicFile::complete(bool durable) {
  // The descriptor is already closed after an earlier complete, so commit then goes straight to
  // the rename.
  if (fd_.get() < 0) return {};
  if (durable && ::fsync(fd_.get()) != 0) return fail("cannot flush the temporary file", errno);
  if (fd_.close() != 0) return fail("cannot close the temporary file", errno);
  return {};
}

std::expected<void, AtomicFailure> AtomicFile::commit(Replace replace, bool durable) {
  if (auto completed = complete(durable); !completed) return completed;
  // With RENAME_NOREPLACE the kernel checks and renames in one step, so a file that appears at the
  // last moment is not overwritten.
  const unsigned flags = replace == Replace::Absent ? RENAME_NOREPLACE : 0;
  if (::renameat2(dir_fd_, temp_.c_str(), dir_fd_, path_.c_str(), flags) != 0) {
    return fail("cannot rename the temporary file into place", errno);
  }
  done_ = true;
  if (!durable) return {};
  // Make the rename itself durable; the new file is complete either way.
  const std::filesystem::path parent = path_.parent_path();
  // A bare file name has an empty parent, which stands for dir_fd_ itself.
  const Fd dir(
      ::openat(dir_fd_, parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

mode_t new_file_mode() noexcept {
  // umask can be read only by setting it, so the second call puts the old value back. A mask of
  // 022 gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

} // namespace tool_common
