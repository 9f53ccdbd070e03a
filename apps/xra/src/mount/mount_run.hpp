#pragma once

#include <filesystem>

namespace xra {

struct MountOptions {
  std::filesystem::path path;       // directory of archives, or one archive
  std::filesystem::path mountpoint; // an empty directory
  bool daemon = false;              // detach once mounted
  bool nonempty = false;            // mount over a directory that is not empty
  bool allow_other = false;         // let other users read it too
};

// Mounts the stack and serves it until it is unmounted or the process is
// told to stop; the exit status: 2 for a mount point that cannot be used,
// 1 for any other failure.
int run_mount(const MountOptions& options);

// Ends the xra mount at `mountpoint`; the exit status.
int run_unmount(const std::filesystem::path& mountpoint);

} // namespace xra
