#pragma once

#include "../content_fixture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace xra_test {

// Why mounts cannot be tested here, or nothing when they can.
inline std::optional<std::string> why_no_fuse() {
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return "/dev/fuse cannot be opened (" + std::string(std::strerror(errno)) + ")";
  ::close(fd);
  if (::access("/usr/bin/fusermount3", X_OK) != 0 && ::access("/bin/fusermount3", X_OK) != 0) {
    return std::string("fusermount3 is not installed (Debian package fuse3)");
  }
  return std::nullopt;
}

inline bool is_mountpoint(const std::filesystem::path& dir) {
  return posecat_test::run_process("/usr/bin/mountpoint", {"-q", dir.string()}).status == 0;
}

// Polls `done` every 20 ms for up to `limit`.
template <typename Done> bool wait_for(Done done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A stack mounted by `xra mount` in the foreground, and everything needed
// to end it whatever the test did: the teardown unmounts, stops the
// process and waits for the mount to go, so a failed test leaves nothing
// mounted.
class MountTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (auto why = why_no_fuse()) GTEST_SKIP() << "no FUSE mount can be made here: " << *why;
    mountpoint = dir / "mnt";
    std::filesystem::create_directory(mountpoint);
  }

  void TearDown() override {
    if (is_mountpoint(mountpoint)) {
      (void)posecat_test::run_process("/usr/bin/fusermount3", {"-u", "-z", mountpoint.string()});
    }
    stop(SIGTERM);
    // auto_unmount's helper takes the mount away after a crash, a moment later.
    EXPECT_TRUE(wait_for([&] { return !is_mountpoint(mountpoint); }, std::chrono::seconds(10)))
        << mountpoint << " is still mounted";
  }

  // Starts `xra mount ARGS... PATH MOUNTPOINT` and waits until it is
  // mounted; false (and the reason in `log()`) when it ends first.
  bool mount(const std::filesystem::path& path, std::vector<std::string> args = {}) {
    args.insert(args.begin(), "mount");
    args.push_back(path.string());
    args.push_back(mountpoint.string());
    log_path = dir / "mount.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(XRA_EXE)};
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    const int err = posix_spawn(&pid, XRA_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
      pid = -1;
      return false;
    }
    return wait_for(
               [&] {
                 if (is_mountpoint(mountpoint)) return true;
                 int status = 0;
                 if (::waitpid(pid, &status, WNOHANG) == pid) {
                   pid = -1;
                   return true;
                 }
                 return false;
               },
               std::chrono::seconds(20)) &&
           pid > 0;
  }

  // Ends the mount process with `signal`; its exit status, or -1.
  int stop(int signal) {
    if (pid <= 0) return -1;
    ::kill(pid, signal);
    int status = 0;
    const bool ended =
        wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10));
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string log() const { return read_text(log_path); }

  // Declared first: removed last, after the mount is gone.
  posecat_test::TempDir dir;
  std::filesystem::path mountpoint;
  std::filesystem::path log_path;
  pid_t pid = -1;
};

} // namespace xra_test
