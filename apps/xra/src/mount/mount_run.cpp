#include "mount/mount_run.hpp"

#include "mount/fuse_api.hpp"
#include "mount/stack_operations.hpp"
#include "stack/content_mount.hpp"

#include "quellmark_dat/display_path.hpp"
#include "tool_common/fd.hpp"
#include "tool_common/run.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace xra {

using quellmark_content::Error;
using tool_common::kExitFailure;
using tool_common::kExitSuccess;
using tool_common::kExitUsage;

namespace {

// The mounts' file system type, as /proc/self/mountinfo shows it.
constexpr std::string_view kFsType = "fuse.xra";

std::string shown(const std::filesystem::path& path) {
  return quellmark_dat::display_path(path);
}

// libfuse's messages: kept while mounting, to become the causes of a
// failure; written to standard error once mounted.
struct FuseMessages {
  std::mutex mutex;
  bool keep = true;
  std::vector<std::string> kept;
};

FuseMessages& fuse_messages() {
  static FuseMessages messages;
  return messages;
}

void fuse_message(fuse_log_level level, const char* format, va_list args) {
  if (level == FUSE_LOG_DEBUG || level == FUSE_LOG_INFO) return;
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, args);
  std::string line(text);
  while (!line.empty() && line.back() == '\n')
    line.pop_back();
  if (line.starts_with("fuse: ")) line.erase(0, 6);
  FuseMessages& messages = fuse_messages();
  const std::lock_guard lock(messages.mutex);
  if (messages.keep) {
    messages.kept.push_back(std::move(line));
  } else {
    tool_common::write_stderr_line("xra mount: " + line);
  }
}

std::vector<std::string> take_fuse_messages(bool keep_more) {
  FuseMessages& messages = fuse_messages();
  const std::lock_guard lock(messages.mutex);
  messages.keep = keep_more;
  return std::exchange(messages.kept, {});
}

// The mount point as the mount needs it: an existing directory, empty
// unless told otherwise, that this user may mount on.
std::expected<void, Error> check_mountpoint(const MountOptions& options) {
  const std::filesystem::path& dir = options.mountpoint;
  const auto cannot = [&](std::string why) {
    return std::unexpected(Error(fmt::format("cannot mount on {}: {}", shown(dir), why)));
  };
  if (dir.empty()) return std::unexpected(Error("cannot mount on an empty path"));
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) {
    return std::unexpected(
        Error::from_errno(errno).context(fmt::format("cannot mount on {}", shown(dir))));
  }
  if (!S_ISDIR(st.st_mode)) return cannot("it is not a directory");
  tool_common::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    return std::unexpected(
        Error::from_errno(errno).context(fmt::format("cannot mount on {}", shown(dir))));
  }
  // Mounting needs write access to the mount point, except for root.
  if (::geteuid() != 0 && ::access(dir.c_str(), W_OK) != 0) {
    return std::unexpected(
        Error::from_errno(errno).context(fmt::format("cannot mount on {}", shown(dir))));
  }
  if (!options.nonempty) {
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) {
      return std::unexpected(
          Error::from_errno(errno).context(fmt::format("cannot mount on {}", shown(dir))));
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") {
        empty = false;
        break;
      }
    }
    ::closedir(listing);
    if (!empty) return cannot("it is not empty (-o nonempty mounts over it)");
  }
  return {};
}

// The device every FUSE mount talks through.
std::expected<void, Error> check_fuse_device() {
  tool_common::Fd fd(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) {
    return std::unexpected(Error::from_errno(errno).context(
        "cannot mount: /dev/fuse cannot be opened (is FUSE available here?)"));
  }
  return {};
}

std::string mount_options(const MountOptions& options) {
  // ro: the kernel refuses writes itself; default_permissions: it checks
  // the modes shown, which allow reading only; auto_unmount: the mount
  // goes away with this process, however it ends.
  std::string text = "ro,default_permissions,auto_unmount,fsname=xra,subtype=xra";
  if (options.allow_other) text += ",allow_other";
  return text;
}

// The session's parts, released in the reverse order.
class Session {
public:
  ~Session() {
    if (mounted_) fuse_session_unmount(session_);
    if (signals_) fuse_remove_signal_handlers(session_);
    if (session_ != nullptr) fuse_session_destroy(session_);
  }

  std::expected<void, Error> mount(const MountOptions& options, mount::MountedStack& stack,
                                   const std::string& at) {
    const std::string opts = mount_options(options);
    std::vector<char*> argv{const_cast<char*>("xra"), const_cast<char*>("-o"),
                            const_cast<char*>(opts.c_str())};
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    session_ =
        fuse_session_new(&args, &mount::stack_operations(), sizeof(fuse_lowlevel_ops), &stack);
    // Parsing leaves a copy of the arguments that the session does not keep.
    fuse_opt_free_args(&args);
    if (session_ == nullptr) return failure(options, "could not start a FUSE session");
    if (fuse_set_signal_handlers(session_) != 0) {
      return failure(options, "could not set the signal handlers");
    }
    signals_ = true;
    if (fuse_session_mount(session_, at.c_str()) != 0) {
      return failure(options, fmt::format("could not mount {} on {}", shown(options.path),
                                          shown(options.mountpoint)));
    }
    mounted_ = true;
    return {};
  }

  // Serves requests until unmounted or told to stop: the loop's result.
  int serve() {
    fuse_loop_config* config = fuse_loop_cfg_create();
    const int result = fuse_session_loop_mt(session_, config);
    fuse_loop_cfg_destroy(config);
    return result;
  }

private:
  std::unexpected<Error> failure(const MountOptions&, std::string sentence) {
    auto causes = take_fuse_messages(true);
    if (causes.empty()) causes.push_back("libfuse gave no reason");
    return std::unexpected(Error(std::move(sentence), std::move(causes)));
  }

  fuse_session* session_ = nullptr;
  bool signals_ = false;
  bool mounted_ = false;
};

// Standard output and error sent to /dev/null until restored.
class OutputAside {
public:
  explicit OutputAside(bool active) {
    if (!active) return;
    out_ = tool_common::Fd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    err_ = tool_common::Fd(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    tool_common::Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null.get() < 0 || out_.get() < 0 || err_.get() < 0) return;
    ::dup2(null.get(), STDOUT_FILENO);
    ::dup2(null.get(), STDERR_FILENO);
  }
  // Forgets the descriptors kept: a daemon must not hold them.
  void drop() {
    out_ = tool_common::Fd();
    err_ = tool_common::Fd();
  }
  void restore() {
    if (out_.get() >= 0) ::dup2(out_.get(), STDOUT_FILENO);
    if (err_.get() >= 0) ::dup2(err_.get(), STDERR_FILENO);
  }

private:
  tool_common::Fd out_;
  tool_common::Fd err_;
};

} // namespace

int run_mount(const MountOptions& options) {
  fuse_set_log_func(fuse_message);
  if (auto usable = check_mountpoint(options); !usable) {
    return tool_common::fail(usable.error(), kExitUsage);
  }
  // Found as posecat finds it, or failing as posecat fails.
  auto sources = mounted_view(options.path);
  if (!sources) return tool_common::fail(sources.error());
  auto tree = mount::StackTree::build(std::move(*sources));
  if (!tree) return tool_common::fail(tree.error());
  if (auto device = check_fuse_device(); !device) return tool_common::fail(device.error());

  mount::MountedStack stack{std::move(*tree), ::getuid(), ::getgid()};
  std::error_code ec;
  const auto at = std::filesystem::absolute(options.mountpoint, ec);
  // The helper that unmounts after this process lives as long as the
  // mount and keeps the descriptors it was given: in the background it
  // must not hold the caller's output open, so it gets /dev/null.
  OutputAside aside(options.daemon);
  Session session;
  if (auto mounted = session.mount(options, stack, (ec ? options.mountpoint : at).native());
      !mounted) {
    aside.restore();
    return tool_common::fail(mounted.error());
  }
  aside.drop();
  (void)take_fuse_messages(false);
  if (options.daemon && fuse_daemonize(0) != 0) {
    return tool_common::fail(Error("could not go into the background"));
  }
  const int result = session.serve();
  // A signal ends the loop with its number; unmounting ends it with 0.
  if (result < 0) {
    tool_common::write_stderr_line(
        fmt::format("xra mount: serving ended with an error: {}", std::strerror(-result)));
    return kExitFailure;
  }
  return kExitSuccess;
}

namespace {

// Undoes the octal escapes of a mountinfo field ("\040" for a space).
std::string mountinfo_field(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto digit = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
      continue;
    }
    text += field[i];
  }
  return text;
}

// Whether an xra mount sits at `path` (absolute, without links).
bool is_xra_mount(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type;
    tail >> type;
    if (type == kFsType && mountinfo_field(point) == path) return true;
  }
  return false;
}

} // namespace

int run_unmount(const std::filesystem::path& mountpoint) {
  // The mount point itself is not looked at: its daemon may be gone, and
  // then every look at it fails. Its parent is resolved instead.
  std::error_code ec;
  auto absolute = std::filesystem::absolute(mountpoint, ec).lexically_normal();
  if (!ec && absolute.has_parent_path() && absolute.has_filename()) {
    auto parent = std::filesystem::canonical(absolute.parent_path(), ec);
    if (!ec) absolute = parent / absolute.filename();
  }
  if (!is_xra_mount(absolute.native())) {
    return tool_common::fail(
        Error(fmt::format("cannot unmount {}: it is not an xra mount", shown(mountpoint))),
        kExitUsage);
  }
  // fusermount3 unmounts for any user who may; a path starting with '/'
  // cannot be taken for one of its options.
  const std::string path = absolute.native();
  std::vector<char*> argv{const_cast<char*>("fusermount3"), const_cast<char*>("-u"),
                          const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  if (const int err = ::posix_spawnp(&pid, "fusermount3", nullptr, nullptr, argv.data(), environ);
      err != 0) {
    return tool_common::fail(Error::from_errno(err).context(
        fmt::format("cannot unmount {}: fusermount3 could not be run", shown(mountpoint))));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return tool_common::fail(
        Error(fmt::format("cannot unmount {}: fusermount3 failed", shown(mountpoint))));
  }
  return kExitSuccess;
}

} // namespace xra
